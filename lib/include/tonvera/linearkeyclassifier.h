#ifndef TONVERA_LINEARKEYCLASSIFIER_H
#define TONVERA_LINEARKEYCLASSIFIER_H

#include <array>

#include <tonvera/keyclassifier.h>

namespace Tonvera {

// Pitch-class values (0 = C) of up to six parts of a stream, in this order:
// all registers and bass of the whole (or of a segment), of the opening and
// of the closing.
using KeyFeatures = std::array<std::array<double, 12>, 6>;

// A learned linear key model: for each mode and feature block, twelve
// weights turned to the tonic (weight k for the pitch class k semitones
// above it). Entry 6m + b is mode m (0 major, 1 minor), block b.
struct KeyModel {
  std::array<std::array<double, 12>, 12> weights;
};

// The shipped models, learned from the training renders by
// tools/train-key-model (see its header for how): the stream model reads all
// six blocks, the segment model only the first two. They are the models of
// harmonicModel() (tonvera/harmonickeyestimator.h), and hold only for the
// estimator settings it names.
const KeyModel& streamKeyModel();
const KeyModel& segmentKeyModel();

// Every pitch-class value is read to this power (its square root) before a
// block is centred, so the loudest partials of an instrument's sound, or a
// drum's, sway a key less. A key model holds only for the power it was
// learned under (lib/keymodel.cpp does not build under another).
constexpr double KEY_VALUE_POWER = 0.5;

// Scores the 24 keys of a set of features: for the key with tonic t and mode
// m, the sum over the blocks of block b, each value to KEY_VALUE_POWER (values
// below 0 as 0), turned to t, centred and scaled to unit length, dotted with
// the model's weights for m and b; then the softmax
// of the 24 sums, so each score is the model's probability of its key and
// they add up to 1. Scores are in the classifier's order (2r + m, tonic
// r + 9 semitones above C); the key is the first highest. Features with an
// empty first block are silence: key 24 and 24 zero scores. Immutable; safe
// from several threads.
class LinearKeyClassifier {
public:
  explicit LinearKeyClassifier(const KeyModel& model);
  KeyScores classify(const KeyFeatures& features) const;

private:
  KeyModel model;
};

} // namespace Tonvera

#endif
