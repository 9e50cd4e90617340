#ifndef TONVERA_KEYPROFILECLASSIFIER_H
#define TONVERA_KEYPROFILECLASSIFIER_H

#include <array>

#include <tonvera/keyclassifier.h>
#include <tonvera/pitchsalience.h>

namespace Tonvera {

// Twelve-value key profiles, indexed by semitones above the tonic: one pair
// for the pitch classes of all registers, one for the bass, and the weight
// of the bass in a key's score.
struct KeyProfiles {
  std::array<double, 12> major{};
  std::array<double, 12> minor{};
  std::array<double, 12> bassMajor{};
  std::array<double, 12> bassMinor{};
  double bassWeight = 0.0;
};

// The profiles learned from the training renders (tools/train-profiles
// remakes them; see its header for how).
const KeyProfiles& learnedKeyProfiles();

// Scores the 24 keys of a folded pitch-class histogram: for the key with
// tonic t and mode m, the Pearson correlation of the all-register chroma with
// m's profile turned to t, plus bassWeight times that of the bass chroma with
// m's bass profile. Scores are in the classifier's order (2r + m, tonic r + 9
// semitones above C). An empty chroma is silence: key 24 and 24 zero scores.
// Immutable; safe from several threads.
class KeyProfileClassifier {
public:
  explicit KeyProfileClassifier(const KeyProfiles& profiles);
  KeyScores classify(const PitchSalience::Chroma& chroma) const;

private:
  KeyProfiles profiles;
};

} // namespace Tonvera

#endif
