#ifndef TONVERA_PITCHSALIENCE_H
#define TONVERA_PITCHSALIENCE_H

#include <array>
#include <cstdint>
#include <vector>

namespace Tonvera {

// Evidence for pitches, summed over time: a histogram over MIDI pitch 21 (A0)
// to 108 (C8) in steps of a tenth of a semitone. Each spectral peak adds to
// the pitch it sounds at and, with weights decaying per harmonic number, to
// the pitches of the fundamentals it may be a harmonic of (f/2, f/3, ...).
// Histograms of parts of a stream add up to the histogram of the whole.
// Folded at the end: the tuning (the histogram's mean deviation from equal
// temperament) is found first, then every pitch goes to the nearest tuned
// semitone's pitch class, once over all registers and once for the bass.
// A value type; one thread at a time.
class PitchSalience {
public:
  static constexpr double LOWEST_PITCH = 21.0;
  static constexpr std::uint32_t STEPS_PER_SEMITONE = 10;
  static constexpr std::uint32_t BINS = 88 * STEPS_PER_SEMITONE;

  PitchSalience();

  // Adds weight at a frequency in Hz and, for h = 2 .. harmonics, weight *
  // decay^(h - 1) at frequency / h. Pitches outside the histogram are left
  // out; non-positive weights and frequencies add nothing.
  void addPeak(double frequency, double weight, std::uint32_t harmonics, double decay);
  PitchSalience& operator+=(const PitchSalience& that);
  void clear();

  double getTotal() const;
  const std::vector<double>& getBins() const { return bins; }

  // The tuning, in semitones from A = 440 Hz equal temperament, -0.5 to 0.5;
  // 0 for an empty histogram.
  double tuning() const;

  // Pitch classes (0 = C) of the tuned histogram: all registers, and only
  // pitches below bassLimit (a MIDI pitch). Each sums to 1 unless empty.
  struct Chroma {
    std::array<double, 12> all{};
    std::array<double, 12> bass{};
  };
  Chroma fold(double tuningOffset, double bassLimit) const;

private:
  std::vector<double> bins;
};

} // namespace Tonvera

#endif
