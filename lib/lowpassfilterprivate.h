#ifndef TONVERA_LOWPASSFILTERPRIVATE_H
#define TONVERA_LOWPASSFILTERPRIVATE_H

// Internal: the design and the arithmetic behind LowPassFilter.

#include <cstdint>
#include <vector>

#include "filterkernel.h"

namespace Tonvera {

class AudioData;
class LowPassFilter;
class Workspace;

class LowPassFilterPrivate {
public:
  LowPassFilterPrivate(std::uint32_t order, std::uint32_t frameRate, double cornerFrequency,
                       std::uint32_t fftFrameSize);

  void filter(AudioData& audio, Workspace& workspace, std::uint32_t decimationFactor) const;
  // The same with a chosen instruction-set build of the inner loop; every
  // level gives the same numbers.
  void filter(AudioData& audio, Workspace& workspace, std::uint32_t decimationFactor,
              detail::KernelLevel level) const;
  // filter() followed by AudioData::downsample(decimationFactor, true), in one
  // pass that computes the kept outputs straight into the decimated buffer.
  void filterAndDecimate(AudioData& audio, Workspace& workspace,
                         std::uint32_t decimationFactor) const;
  void filterAndDecimate(AudioData& audio, Workspace& workspace, std::uint32_t decimationFactor,
                         detail::KernelLevel level) const;
  // The same decimated outputs appended to destination, as
  // destination.append() would add them, without a decimated buffer in
  // between; audio is not changed.
  void filterAndDecimate(const AudioData& audio, Workspace& workspace,
                         std::uint32_t decimationFactor, AudioData& destination) const;
  void filterAndDecimate(const AudioData& audio, Workspace& workspace,
                         std::uint32_t decimationFactor, AudioData& destination,
                         detail::KernelLevel level) const;

  // Appends mono samples at frameRate to destination as the
  // filterAndDecimate() that appends does its outputs: a formatless
  // destination adopts the format even when count is 0.
  static void appendMono(AudioData& destination, std::uint32_t frameRate, const double* values,
                         std::size_t count);

  void checkFilterCall(const AudioData& audio, std::uint32_t decimationFactor) const;
  template <typename Sink>
  void keptOutputs(const AudioData& audio, Workspace& workspace, std::uint32_t decimationFactor,
                   detail::KernelLevel level, Sink sink) const;

  std::uint32_t order;
  std::uint32_t groupDelay;
  std::uint32_t tapCount;
  double coefficientSum;
  std::vector<double> coefficients;
};

// The kept outputs of LowPassFilterPrivate::filterAndDecimate on one block at
// a time, computed while the block's samples are still arriving: an output is
// summed as soon as every input it reaches is known to lie inside the block,
// and the last outputs, whose reach runs past the block's end into silence,
// once the block is ended. Every output is the same sum, in the same order,
// over the same divided inputs, so the numbers are those of the block
// filtered whole; only no block is ever held at the input rate.
//
// A block is ended the way the facade trims one: the last (length % factor)
// samples are left out of it and handed back, to be put in front of the next
// block or flushed as a block of their own.
class StreamingDecimator {
public:
  StreamingDecimator(const LowPassFilter& filter, std::uint32_t decimationFactor,
                     detail::KernelLevel level);

  // Starts an empty block.
  void begin();
  // Adds samples to the block and appends the outputs they complete.
  void add(const double* samples, std::size_t count, std::vector<double>& outputs);
  void add(const float* samples, std::size_t count, std::vector<double>& outputs);
  // The same for samples that other, a decimator of the same filter, was
  // given last, at most SLICE of them: their quotients are taken from it
  // rather than worked out again.
  void addAsIn(const StreamingDecimator& other, const double* samples, std::size_t count,
               std::vector<double>& outputs);
  void addAsIn(const StreamingDecimator& other, const float* samples, std::size_t count,
               std::vector<double>& outputs);

  // Samples divided and filtered at a time: a slice's inputs and their
  // interleaved copy stay in the nearer caches.
  static constexpr std::size_t SLICE = 16384;
  // Ends the block: appends its last outputs and replaces trimmed with the
  // samples left out of it.
  void end(std::vector<double>& outputs, std::vector<double>& trimmed);

  std::uint32_t factor() const { return f; }

private:
  template <typename T, typename Divide>
  void addSlices(const T* samples, std::size_t count, std::vector<double>& outputs, Divide divide);
  void computeOutputs(std::uint64_t count, std::vector<double>& outputs);

  detail::KernelLevel level;
  std::uint32_t f;
  std::uint32_t lanes;
  std::uint32_t tapCount;
  std::uint32_t groupDelay;
  double divisor;
  std::vector<double> spread;
  // Divided inputs: raw[first] stands at block position next - groupDelay,
  // entries up to filled are set, the rest are room for the sums' reach.
  std::vector<double> raw;
  std::size_t first = 0;
  std::size_t filled = 0;
  std::uint64_t received = 0;
  // Block position of the next output to compute.
  std::uint64_t next = 0;
  // The last samples added, undivided: the most a trim leaves out.
  std::vector<double> tail;
  std::vector<double> interleavedStore;
  std::vector<double> rows;
};

} // namespace Tonvera

#endif
