/*
 * Scores all 24 keys for a set of 12-bin feature blocks with a linear model and turns the scores
 * into probabilities. Each block is clipped at zero and raised to a power, then rotated to each of
 * the 12 starting pitch classes, centred and scaled to unit length. Each rotated block is dotted
 * with two weight rows from the model, and the results are added into one sum per key. A softmax
 * over the 24 sums gives the scores, and the largest sum picks the key.
 */
#include <tonvera/linearkeyclassifier.h>

#include <algorithm>
#include <cmath>

namespace Tonvera {

namespace {

// The block turned so that pitch class t comes first, centred, unit length;
// all zeros for a block with no spread.
std::array<double, 12> unitTurned(const std::array<double, 12>& block, int t) {
  std::array<double, 12> out{};
  double mean = 0.0;
  for (const double v : block) mean += v;
  mean /= 12.0;
  double norm = 0.0;
  for (int k = 0; k < 12; ++k) {
    out[static_cast<std::size_t>(k)] = block[static_cast<std::size_t>((k + t) % 12)] - mean;
    norm += out[static_cast<std::size_t>(k)] * out[static_cast<std::size_t>(k)];
  }
  if (norm > 0.0) {
    norm = std::sqrt(norm);
    for (double& v : out) v /= norm;
  }
  return out;
}

} // namespace

LinearKeyClassifier::LinearKeyClassifier(const KeyModel& m) : model(m) {}

KeyScores LinearKeyClassifier::classify(const KeyFeatures& features) const {
  KeyScores result;
  bool sounding = false;
  for (const double v : features[0]) sounding = sounding || v != 0.0;
  // A first block with no non-zero value returns the default KeyScores without touching the model.
  if (!sounding) return result;
  KeyFeatures compressed{};
  for (std::size_t b = 0; b < features.size(); ++b)
    for (std::size_t k = 0; k < 12; ++k) compressed[b][k] = std::pow(std::max(0.0, features[b][k]), KEY_VALUE_POWER);
  std::array<double, 24> sums{};
  for (int t = 0; t < 12; ++t) {
    // Example: t = 0 gives r = 3, so its sums land in slots 6 and 7, while t = 9 gives r = 0 and
    // slots 0 and 1.
    const int r = (t + 3) % 12; // tonic t = r + 9 semitones above C
    for (std::size_t b = 0; b < features.size(); ++b) {
      const std::array<double, 12> x = unitTurned(compressed[b], t);
      for (int m = 0; m < 2; ++m) {
        const std::array<double, 12>& w = model.weights[static_cast<std::size_t>(6 * m) + b];
        double dot = 0.0;
        for (std::size_t k = 0; k < 12; ++k) dot += x[k] * w[k];
        // Slot 2r + m keeps the two weight sets of one rotation side by side.
        sums[static_cast<std::size_t>(2 * r + m)] += dot;
      }
    }
  }
  double best = sums[0];
  int key = 0;
  // The strict comparison keeps the lowest index when sums tie.
  for (int j = 1; j < 24; ++j) {
    if (sums[static_cast<std::size_t>(j)] > best) {
      best = sums[static_cast<std::size_t>(j)];
      key = j;
    }
  }
  double total = 0.0;
  for (std::size_t j = 0; j < 24; ++j) {
    // Subtracting the best sum keeps every exponent at most 0, so nothing overflows. The winner
    // contributes exp(0) = 1, so total is at least 1.
    result.scores[j] = std::exp(sums[j] - best);
    total += result.scores[j];
  }
  for (double& s : result.scores) s /= total;
  result.key = static_cast<musical_key_t>(key);
  return result;
}

} // namespace Tonvera
