/*
 * Collects spectral peaks in a fine pitch grid, BINS bins from LOWEST_PITCH, with
 * STEPS_PER_SEMITONE bins to a semitone. addPeak() spreads each peak over the grid, along with the
 * lower notes it may be a harmonic of. tuning() reads the grid's offset within a semitone, and
 * fold() removes that offset before summing the bins into pitch classes.
 */
#include <tonvera/pitchsalience.h>

#include <algorithm>
#include <cmath>

namespace Tonvera {

namespace {
constexpr double PI = 3.14159265358979323846;

// Scales v so it sums to 1; a zero sum leaves v as it is, so an empty profile stays all zeros.
void normalise(std::array<double, 12>& v) {
  double sum = 0.0;
  for (const double x : v) sum += x;
  if (sum > 0.0)
    for (double& x : v) x /= sum;
}
} // namespace

PitchSalience::PitchSalience() : bins(BINS, 0.0) {}

void PitchSalience::addPeak(double frequency, double weight, std::uint32_t harmonics, double decay) {
  if (!(frequency > 0.0) || !(weight > 0.0)) return;
  // MIDI note number: 440 Hz is 69 and 880 Hz is 81.
  const double pitch = 69.0 + 12.0 * std::log2(frequency / 440.0);
  double w = weight;
  for (std::uint32_t h = 1; h <= std::max<std::uint32_t>(1, harmonics); ++h, w *= decay) {
    // The peak taken as the h-th harmonic of a lower note: 880 Hz gives 69 for h = 2 and about
    // 61.98 for h = 3.
    const double p = h == 1 ? pitch : pitch - 12.0 * std::log2(static_cast<double>(h));
    // Shared linearly between the two nearest steps.
    const double position = (p - LOWEST_PITCH) * STEPS_PER_SEMITONE;
    // Each later h lies lower still, so none of them can fit either.
    if (position < 0.0) break;
    const double floorPosition = std::floor(position);
    const std::size_t i = static_cast<std::size_t>(floorPosition);
    // Too high for two bins, but a later, lower h may still fit.
    if (i + 1 >= BINS) continue;
    const double frac = position - floorPosition;
    // Position 10.25 puts 0.75 w in bin 10 and 0.25 w in bin 11.
    bins[i] += w * (1.0 - frac);
    bins[i + 1] += w * frac;
  }
}

PitchSalience& PitchSalience::operator+=(const PitchSalience& that) {
  for (std::size_t i = 0; i < BINS; ++i) bins[i] += that.bins[i];
  return *this;
}

void PitchSalience::clear() { bins.assign(BINS, 0.0); }

double PitchSalience::getTotal() const {
  double sum = 0.0;
  for (const double b : bins) sum += b;
  return sum;
}

double PitchSalience::tuning() const {
  // The circular mean of every step's offset from its semitone.
  double c = 0.0, s = 0.0;
  for (std::size_t i = 0; i < BINS; ++i) {
    const double angle = 2.0 * PI * static_cast<double>(i % STEPS_PER_SEMITONE) / STEPS_PER_SEMITONE;
    c += bins[i] * std::cos(angle);
    s += bins[i] * std::sin(angle);
  }
  // The result lies in (-0.5, 0.5] semitone; empty or cancelling bins give 0.
  if (c == 0.0 && s == 0.0) return 0.0;
  return std::atan2(s, c) / (2.0 * PI);
}

PitchSalience::Chroma PitchSalience::fold(double tuningOffset, double bassLimit) const {
  Chroma chroma;
  for (std::size_t i = 0; i < BINS; ++i) {
    if (bins[i] == 0.0) continue;
    const double pitch = LOWEST_PITCH + static_cast<double>(i) / STEPS_PER_SEMITONE - tuningOffset;
    const long nearest = std::lround(pitch);
    // Negative notes wrap too: -1 gives class 11.
    const std::size_t pc = static_cast<std::size_t>(((nearest % 12) + 12) % 12);
    chroma.all[pc] += bins[i];
    if (static_cast<double>(nearest) < bassLimit) chroma.bass[pc] += bins[i];
  }
  normalise(chroma.all);
  normalise(chroma.bass);
  return chroma;
}

} // namespace Tonvera
