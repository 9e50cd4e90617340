#ifndef TONVERA_KEYREGIONS_H
#define TONVERA_KEYREGIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tonvera/keyclassifier.h>

namespace Tonvera {

// A stretch of a stream in one key: frames [firstFrame, firstFrame +
// frameCount). key is KEY_SILENCE for a stretch with no key. The confidence
// lies in 0..1: the mean, over the stretch's steps, of the evidence's
// probability of its key (for a stretch with no key, of "no key").
struct KeyRegion {
  std::uint64_t firstFrame = 0;
  std::uint64_t frameCount = 0;
  musical_key_t key = KEY_SILENCE;
  double confidence = 0.0;
};

// What is known of the key at one step of the stream: the probability of
// each key in the classifier's order (2r major at offset r, 2r + 1 minor),
// and the probability that the step has no key at all. The keys' values are
// read relative to each other (they need not add up to 1, only be finite
// and not negative, at least one above 0 unless noKey is 1); noKey lies in
// 0..1, and the keys share what it leaves.
struct KeyEvidence {
  std::array<double, 24> keys{};
  double noKey = 0.0;
};

// How the decoder weighs staying in a key against moving. Learned on
// modulating material made from the training pieces (bench/regions remakes
// the figures); the harmonic method's choice is in harmonickeyengine.cpp.
struct KeyRegionSettings {
  // The evidence's log-probabilities are multiplied by this before they meet
  // the transition costs: below 1 for evidence from short stretches, whose
  // probabilities are overconfident and correlated from step to step.
  double evidenceWeight = 1.0;
  // The cost (negative natural log) of leaving a key at a step at all, of
  // each step around the circle of fifths between the two key signatures
  // (relative keys share one; a parallel key lies three steps away), and of
  // changing mode.
  double changeCost = 8.0;
  double fifthCost = 0.5;
  double modeCost = 0.5;
  // The cost, beside those, of a move to a closely related key: one whose
  // signature lies at most one step from the current one's (the dominant,
  // the subdominant, the relative and theirs). A piece moves to these keys
  // without leaving its own for long, and their evidence shares most pitch
  // classes with its own key's; a medley or a mix of pieces in any keys
  // seldom changes to one. Above 0, a region in such a key needs more
  // evidence than one in a distant key: fewer regions for a piece's own
  // modulations, but a change of piece to a related key found later.
  double neighbourCost = 0.0;
  // The cost of entering or leaving "no key", beside changeCost.
  double noKeyCost = 2.0;
  // A region, once entered, lasts at least this many steps (only the last
  // one may be cut short by the stream's end). At least 1.
  std::uint32_t minimumSteps = 3;
  // A key is established where it begins: the first openingSteps steps of
  // every region (the stream's first included) weigh their evidence by
  // openingWeight instead of evidenceWeight, so a stretch is named by the
  // key it opens in rather than by where it wanders later. 0 steps: every
  // step alike. Fewer than minimumSteps.
  std::uint32_t openingSteps = 0;
  double openingWeight = 1.0;
  // Steps decided this far behind the newest one: the decoder's look-ahead,
  // and its memory. At least 1.
  std::uint32_t lagSteps = 8;
  // A stream in one key still gets regions in others where a few steps'
  // evidence wanders, and the key of the whole stream, known only at its
  // end, is far more often right than any stretch of it. So when finish() is
  // given that key with at least wholeMinimumConfidence (below it the stream
  // is more likely to change key: medleys, modulating pieces), the regions
  // not yet taken are decided again, as a whole: each region's key is chosen
  // from its steps' evidence summed, the whole key's favoured by wholeBonus,
  // and a change between neighbouring regions costs regionChangeCost (both
  // in the weighted log-evidence's units); neighbours of one key merge.
  // A region stays in a key other than the whole one only when its evidence
  // for that key clearly outweighs both.
  double wholeMinimumConfidence = 0.95;
  double wholeBonus = 8.0;
  double regionChangeCost = 32.0;
  // A less sure whole key still pulls when the first and the last regions
  // with a key are both in it and its confidence reaches
  // endsMinimumConfidence: a stream that opens and closes in one key is one
  // piece in it, while a medley or a mix opens and closes in different
  // parts. 1 leaves the pull to wholeMinimumConfidence alone.
  double endsMinimumConfidence = 1.0;
};

// Decodes key regions from a stream of evidence at a fixed time step, as the
// stream arrives: an HMM over the 24 keys and "no key", each region held for
// at least minimumSteps (a chain of states per key), decoded with Viterbi at
// a fixed lag. Once the newest step is t, step t - lagSteps is decided for
// good: its state is the one the best path ending at t passes through, and
// every path not through it is dropped, so decisions never contradict each
// other and every region but the last lasts minimumSteps or more. finish()
// decides the remaining steps along the best complete path.
//
// Step i covers frames [i * stepFrames, (i + 1) * stepFrames); the last
// region ends where finish() says the stream ends. Regions come out in
// stream order and cover every step without gap or overlap, neighbours never
// sharing a key. How the evidence is handed over (one step at a time or many)
// never changes a result. Memory is flat in the stream's length: lagSteps
// steps of back-pointers, and the regions settled but not yet taken (each
// with its steps' evidence summed, 50 numbers, for finish() to decide them
// again with the whole stream's key).
class KeyRegionDecoder {
public:
  // Throws Exception "Step must be > 0", "Minimum region length must be > 0",
  // "Lag must be > 0", "Region settings must be finite and not negative"
  // (every weight, cost and bonus; the evidence and opening weights also
  // above 0, the whole key's minimum confidences at most 1), or "Opening must
  // be shorter than the minimum region".
  explicit KeyRegionDecoder(std::uint64_t stepFrames, const KeyRegionSettings& settings = KeyRegionSettings());
  ~KeyRegionDecoder();
  KeyRegionDecoder(KeyRegionDecoder&&) noexcept;
  KeyRegionDecoder& operator=(KeyRegionDecoder&&) noexcept;
  KeyRegionDecoder(const KeyRegionDecoder&) = delete;
  KeyRegionDecoder& operator=(const KeyRegionDecoder&) = delete;

  // Adds the next step(s). Throws Exception "Key evidence must be finite
  // and not negative" (a key's value or noKey not finite, below 0, noKey
  // above 1, or every key 0 with noKey below 1) and "Decoder is finished"
  // after finish(), in both cases having added none of them.
  void add(const KeyEvidence& evidence);
  void add(const KeyEvidence* evidence, std::size_t count);

  // Steps added so far.
  std::uint64_t getStepCount() const;

  // Regions settled since the last call, in order: closed by a decided
  // change of key, never to change again (a caller that wants the whole
  // key's pull on every region leaves them to finish()).
  std::vector<KeyRegion> takeSettled();

  // Decides every remaining step and returns the regions not yet taken, the
  // last one ending at frame streamFrames (for the last step cut short, or
  // frames after the last step that make no step of their own). No steps:
  // no regions. Throws Exception "Stream ends before its last step" when
  // streamFrames does not reach into the last step, and "Decoder is
  // finished" when called twice.
  std::vector<KeyRegion> finish(std::uint64_t streamFrames);
  // The same, then, when wholeKey is a key (not KEY_SILENCE) and
  // wholeConfidence reaches the settings' wholeMinimumConfidence, decides
  // the returned regions again with the pull toward wholeKey (see
  // KeyRegionSettings), as it does when wholeConfidence reaches only
  // endsMinimumConfidence but the first and the last of them with a key are
  // in wholeKey; a merged region's confidence is the mean over all its
  // steps. Throws as finish(streamFrames) does, and Exception "Whole key
  // must be a key or none, its confidence in 0..1" before changing anything.
  std::vector<KeyRegion> finish(std::uint64_t streamFrames, musical_key_t wholeKey, double wholeConfidence);

private:
  struct State;
  std::unique_ptr<State> state;
};

} // namespace Tonvera

#endif
