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
  // The same with the samples written in place, fill(pointer, length) a run
  // at a time.
  template <typename Fill>
  static void growMono(AudioData& destination, std::uint32_t frameRate, std::size_t count, Fill fill);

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

// Where a streaming decimator's outputs go, in order: the end of a vector, or
// the end of a workspace's buffered audio (and, when two workspaces take the
// same outputs, of a second one), written there from the sums' rows with no
// buffer in between. Appending to audio is appendMono()'s.
class DecimatorOutput {
public:
  explicit DecimatorOutput(std::vector<double>& destination) : values(&destination) {}
  DecimatorOutput(AudioData& destination, std::uint32_t rate, AudioData* alsoTo = nullptr)
      : audio(&destination), mirror(alsoTo), frameRate(rate) {}

  // Appends count outputs; write(from, n, p) stores outputs from to
  // from + n - 1 of them at p.
  template <typename Write> void append(std::size_t count, Write write);
  void append(double value);

private:
  std::vector<double>* values = nullptr;
  AudioData* audio = nullptr;
  AudioData* mirror = nullptr;
  std::uint32_t frameRate = 0;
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
//
// A second block over the same samples may run beside the first: one that
// starts a few samples (fewer than the factor) earlier with samples of its
// own, as the whole stream's block does when the previous one left samples
// behind. Its outputs lie between the first block's on the same inputs, so
// they are summed from the same divided and interleaved inputs, shifted;
// only those whose reach crosses either block's edges are summed on their
// own, term by term in the same order.
class StreamingDecimator {
public:
  StreamingDecimator(const LowPassFilter& filter, std::uint32_t decimationFactor,
                     detail::KernelLevel level);

  // Starts an empty block.
  void begin();
  // Starts an empty block and a second one that begins with count samples,
  // 0 < count < factor.
  void begin(const double* earlier, std::size_t count);
  // Adds samples to the block (and the second) and appends the outputs they
  // complete; second is for the second block's, when there is one.
  void add(const double* samples, std::size_t count, std::vector<double>& outputs,
           std::vector<double>* second = nullptr);
  void add(const float* samples, std::size_t count, std::vector<double>& outputs,
           std::vector<double>* second = nullptr);
  void add(const double* samples, std::size_t count, DecimatorOutput& outputs,
           DecimatorOutput* second = nullptr);
  void add(const float* samples, std::size_t count, DecimatorOutput& outputs,
           DecimatorOutput* second = nullptr);
  // Ends the block: appends its last outputs and replaces trimmed with the
  // samples left out of it; the same for the second block, when there is one.
  void end(std::vector<double>& outputs, std::vector<double>& trimmed,
           std::vector<double>* second = nullptr, std::vector<double>* secondTrimmed = nullptr);
  void end(DecimatorOutput& outputs, std::vector<double>& trimmed, DecimatorOutput* second = nullptr,
           std::vector<double>* secondTrimmed = nullptr);

  std::uint32_t factor() const { return f; }
  detail::KernelLevel kernelLevel() const { return level; }

  // Samples divided and filtered at a time: a slice's inputs and their
  // interleaved copy stay in the nearer caches.
  static constexpr std::size_t SLICE = 16384;

private:
  template <typename T> void addSlices(const T* samples, std::size_t count, DecimatorOutput& outputs,
                                       DecimatorOutput* second);
  void computeOutputs(std::uint64_t count, DecimatorOutput& outputs, DecimatorOutput* second);
  // The second block's output at position p of the first block's, its
  // inputs silent from limit on.
  double secondOutput(std::int64_t p, std::int64_t limit) const;
  // Moves the block's samples from held into raw, divided.
  void widen();

  detail::KernelLevel level;
  std::uint32_t f;
  std::uint32_t lanes;
  std::uint32_t tapCount;
  std::uint32_t groupDelay;
  double divisor;
  std::vector<double> spread;
  // Divided inputs: raw[first] stands at block position next - groupDelay,
  // with factor entries before it kept for the second block's sums; entries
  // up to filled are set, the rest are room for the sums' reach.
  std::vector<double> raw;
  // While every sample of the block is a float (a double only when it is a
  // float widened), held keeps the samples undivided, as floats, in raw's
  // places instead, and they are divided as they are interleaved: no pass
  // of its own writes the quotients in order and reads them back. The first
  // sample that is no float divides them into raw for the rest of the block.
  std::vector<float> held;
  bool narrow = true;
  std::size_t first = 0;
  std::size_t filled = 0;
  std::uint64_t received = 0;
  // Block position of the next output to compute.
  std::uint64_t next = 0;
  // The last samples added, undivided: the most a trim leaves out.
  std::vector<double> tail;
  std::vector<double> interleavedStore;
  std::vector<double> rows;
  // The second block: how many samples earlier it starts (0: none), those
  // samples and their quotients. Its next output stands at next - shift.
  std::uint32_t shift = 0;
  std::vector<double> earlierSamples;
  std::vector<double> earlierQuotients;
};

} // namespace Tonvera

#endif
