/*
 * Scores each of 24 keys by the Pearson correlation of the chroma with a major or minor profile
 * rotated to that tonic. When bass chroma is present and bassWeight is nonzero, it adds the
 * weighted correlation of the bass chroma with the bass profiles, and keeps the best key.
 */
#include <tonvera/keyprofileclassifier.h>

#include <cmath>

namespace Tonvera {

namespace {

// Pearson correlation of x with p turned so that p[0] falls on pitch class t.
double correlation(const std::array<double, 12>& x, const std::array<double, 12>& p, int t) {
  double mx = 0.0, mp = 0.0;
  for (int i = 0; i < 12; ++i) {
    mx += x[i];
    mp += p[i];
  }
  mx /= 12.0;
  mp /= 12.0;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int i = 0; i < 12; ++i) {
    // Profile element i is paired with pitch class (i + t) mod 12, so the profile's first element
    // falls on the tonic t.
    const double a = x[static_cast<std::size_t>((i + t) % 12)] - mx;
    const double b = p[static_cast<std::size_t>(i)] - mp;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
  }
  // A flat chroma or flat profile has no variance; scoring it 0 avoids dividing by zero.
  if (sxx <= 0.0 || syy <= 0.0) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

bool empty(const std::array<double, 12>& x) {
  for (const double v : x)
    if (v != 0.0) return false;
  return true;
}

} // namespace

KeyProfileClassifier::KeyProfileClassifier(const KeyProfiles& p) : profiles(p) {}

KeyScores KeyProfileClassifier::classify(const PitchSalience::Chroma& chroma) const {
  KeyScores result;
  // An all-zero chroma returns default scores and key without correlating.
  if (empty(chroma.all)) return result;
  const bool bass = !empty(chroma.bass) && profiles.bassWeight != 0.0;
  // Far below any possible correlation sum, so the first key scored always becomes the best.
  double best = -1e300;
  for (int r = 0; r < 12; ++r) {
    // Key indices count semitones up from A, so the tonic from C is r + 9: r = 0 gives 9 (A), r =
    // 3 gives 0 (C).
    const int tonic = (r + 9) % 12;
    for (int m = 0; m < 2; ++m) {
      double score = correlation(chroma.all, m ? profiles.minor : profiles.major, tonic);
      if (bass)
        score += profiles.bassWeight * correlation(chroma.bass, m ? profiles.bassMinor : profiles.bassMajor, tonic);
      const std::size_t j = static_cast<std::size_t>(2 * r + m);
      result.scores[j] = score;
      if (score > best) {
        best = score;
        result.key = static_cast<musical_key_t>(j);
      }
    }
  }
  return result;
}

} // namespace Tonvera
