#ifndef TONVERA_DOWNMIXDECIMATOR_H
#define TONVERA_DOWNMIXDECIMATOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tonvera {

// Mixes interleaved audio of any channel count to mono (the mean of the
// channels) and lowers its rate by a whole factor F, as a stream. A
// symmetric windowed-sinc low-pass (Hamming window, 24 F + 1 taps, corner at
// 0.9 of the new Nyquist frequency) keeps what lies above the new Nyquist
// frequency from folding back. Output sample m is the filtered mono signal
// centred on input frame m F, with silence before the stream and after its
// end; so the output never depends on how the input is split into blocks. A
// factor of 1 only mixes. Each output's sum runs phase by phase: over
// p = 0 .. F - 1, then over the taps q * F + p of that phase, in increasing
// q (the order plainOutputs spells out). Used by one thread at a time.
class DownmixDecimator {
public:
  // Throws Exception "Channels must be > 0" or "Decimation factor must be > 0".
  DownmixDecimator(std::uint32_t channels, std::uint32_t factor);

  std::uint32_t getChannels() const { return channels; }
  std::uint32_t getFactor() const { return factor; }

  // Takes count interleaved samples, a whole number of frames (Exception
  // "Sample count must be a whole number of frames" otherwise, before
  // anything changes), and appends to out every output sample whose filter
  // they complete.
  void process(const float* samples, std::size_t count, std::vector<double>& out);
  // At the end of the stream: appends the outputs still owed, those centred
  // on an input frame of the stream whose filter reaches past its end.
  void flush(std::vector<double>& out);

  // The whole stream's outputs for the mono signal given, by the plain
  // definition, one output and one product at a time: what process() and
  // flush() give, bit for bit.
  std::vector<double> plainOutputs(const std::vector<double>& mono) const;

private:
  void produce(std::vector<double>& out, bool ending);

  std::uint32_t channels;
  std::uint32_t factor;
  std::size_t half;
  std::size_t perPhase = 1;
  // Tap q * F + p at p * perPhase + q.
  std::vector<double> taps;
  // The mono stream after half frames of silence, from padded frame
  // historyStart on, as far back as any later output reaches.
  std::vector<double> history;
  std::vector<double> phases;
  std::uint64_t historyStart = 0;
  std::uint64_t framesIn = 0;
  std::uint64_t nextOutput = 0;
};

} // namespace Tonvera

#endif
