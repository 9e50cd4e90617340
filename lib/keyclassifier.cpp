/*
 * Scores a chroma vector against a major and a minor tone profile at each of 12 rotations and
 * picks the best of 24 keys. A key must score above an all-zero silence profile at rotation 0;
 * when none does, result.key keeps its default.
 */
#include <tonvera/keyclassifier.h>

#include <tonvera/constants.h>
#include <tonvera/exception.h>

namespace Tonvera {

KeyClassifier::KeyClassifier(const std::vector<double>& majorValues,
                             const std::vector<double>& minorValues) {
  // Both profiles are checked against BANDS before any profile is built, so a bad minor profile
  // leaves nothing half made.
  if (majorValues.size() != BANDS) throw Exception("Tone profile must have 72 elements");
  if (minorValues.size() != BANDS) throw Exception("Tone profile must have 72 elements");
  majorProfile = std::make_unique<ToneProfile>(majorValues);
  minorProfile = std::make_unique<ToneProfile>(minorValues);
  silenceProfile = std::make_unique<ToneProfile>(std::vector<double>(BANDS, 0.0));
}

KeyClassifier::~KeyClassifier() {
  majorProfile.reset();
  minorProfile.reset();
  silenceProfile.reset();
}

musical_key_t KeyClassifier::classify(const std::vector<double>& chroma) const {
  return classifyWithScores(chroma).key;
}

KeyScores KeyClassifier::classifyWithScores(const std::vector<double>& chroma) const {
  KeyScores result;
  for (std::int32_t r = 0; r < 12; ++r) {
    // Scores interleave by rotation: index 2r is major at rotation r, 2r+1 minor, matching the
    // numbering of musical_key_t.
    result.scores[2 * r] = majorProfile->cosineSimilarity(chroma, r);
    result.scores[2 * r + 1] = minorProfile->cosineSimilarity(chroma, r);
  }
  double best = silenceProfile->cosineSimilarity(chroma, 0);
  for (int j = 0; j < 24; ++j) {
    // A strict comparison means a tie keeps the lower key index.
    if (result.scores[j] > best) {
      best = result.scores[j];
      result.key = static_cast<musical_key_t>(j);
    }
  }
  return result;
}

} // namespace Tonvera
