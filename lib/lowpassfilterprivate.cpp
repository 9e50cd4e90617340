#include "lowpassfilterprivate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include <tonvera/audiodata.h>
#include <tonvera/exception.h>
#include <tonvera/fftadapter.h>
#include <tonvera/lowpassfilter.h>
#include <tonvera/windowfunction.h>
#include <tonvera/workspace.h>
#include "samplequeue.h"

namespace Tonvera {

LowPassFilterPrivate::LowPassFilterPrivate(std::uint32_t designOrder, std::uint32_t frameRate,
                                           double cornerFrequency, std::uint32_t fftFrameSize)
    : order(0), groupDelay(0), tapCount(0), coefficientSum(0.0) {
  const std::uint32_t n = fftFrameSize;
  if (designOrder % 2 != 0) throw Exception("LPF order must be an even number");
  if (n / 4 < designOrder) throw Exception("LPF order must be <= FFT frame size / 4");
  // A single tap has a one-point window, which divides 0 by 0.
  if (designOrder == 0) throw Exception("LPF order must be > 0");
  if (frameRate == 0) throw Exception("LPF frame rate must be > 0");
  // An odd size leaves the middle bin of the design spectrum unset.
  if (n % 2 != 0) throw Exception("LPF FFT frame size must be an even number");

  order = designOrder;
  groupDelay = designOrder / 2;
  tapCount = designOrder | 1u;

  InverseFftAdapter ifft(n);
  const double cutoffPoint = cornerFrequency / static_cast<double>(frameRate);
  const double passbandLevel = 0.5 / cutoffPoint;
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    const double binPosition = static_cast<double>(i) / static_cast<double>(n);
    const double level = binPosition <= cutoffPoint ? passbandLevel : 0.0;
    ifft.setInput(i, level, 0.0);
    ifft.setInput(n - 1 - i, level, 0.0);
  }
  ifft.execute();

  const WindowFunction windowFunction;
  coefficients.assign(tapCount, 0.0);
  coefficientSum = 0.0;
  for (std::uint32_t i = 0; i < tapCount; ++i) {
    const double h = ifft.getOutput((n - groupDelay + i) % n);
    const double w = windowFunction.window(TEMPORAL_WINDOW_HAMMING, static_cast<std::int32_t>(i),
                                           static_cast<std::int32_t>(tapCount));
    coefficients[i] = h * w;
    coefficientSum += h * w;
  }
  // Every input is divided by the sum; a design with no pass band (a corner
  // at or beyond the frequencies the grid can hold) would turn audio into
  // non-numbers.
  if (coefficientSum == 0.0) throw Exception("LPF coefficients must not sum to 0");
}

template <typename Fill>
void LowPassFilterPrivate::growMono(AudioData& destination, std::uint32_t frameRate, std::size_t count,
                                    Fill fill) {
  destination.prepareJoin(1, frameRate, count, false);
  destination.samples->growBack(count, fill);
}

namespace {

// Kept outputs per block of work; the block's phases hold their inputs plus
// the filter's reach on both sides.
constexpr std::uint32_t OUTPUTS_PER_BLOCK = 2048;

// One block's kept outputs as the lane sums leave them: output m of the
// block stands in lane m / run, row m % run, at rows[(m % run) * lanes + m / run].
struct KeptRows {
  const double* rows;
  std::uint32_t lanes;
  std::uint32_t run;
  std::uint32_t count;

  // out[i] = output from + i, for i < n.
  void copyOut(std::uint32_t from, std::uint32_t n, double* out) const {
    const std::uint32_t end = from + n;
    while (from < end) {
      const std::uint32_t lane = from / run;
      const std::uint32_t stop = std::min(end, (lane + 1) * run);
      const double* row = rows + static_cast<std::size_t>(from - lane * run) * lanes + lane;
      for (std::uint32_t m = from; m < stop; ++m, row += lanes) *out++ = *row;
      from = stop;
    }
  }
};

} // namespace

void LowPassFilterPrivate::filter(AudioData& audio, Workspace& workspace,
                                  std::uint32_t decimationFactor) const {
  filter(audio, workspace, decimationFactor, detail::bestKernelLevel());
}

void LowPassFilterPrivate::filter(AudioData& audio, Workspace& workspace,
                                  std::uint32_t decimationFactor, detail::KernelLevel level) const {
  checkFilterCall(audio, decimationFactor);
  const std::uint32_t f = decimationFactor;
  audio.resetIterators();
  std::vector<double> outputs;
  keptOutputs(audio, workspace, f, level, [&](const KeptRows& block) {
    outputs.resize(block.count);
    block.copyOut(0, block.count, outputs.data());
    audio.writeSamplesAtWriteIterator(outputs.data(), block.count, f);
  });
}

void LowPassFilterPrivate::filterAndDecimate(AudioData& audio, Workspace& workspace,
                                             std::uint32_t decimationFactor) const {
  filterAndDecimate(audio, workspace, decimationFactor, detail::bestKernelLevel());
}

void LowPassFilterPrivate::filterAndDecimate(AudioData& audio, Workspace& workspace,
                                             std::uint32_t decimationFactor,
                                             detail::KernelLevel level) const {
  checkFilterCall(audio, decimationFactor);
  const std::uint32_t f = decimationFactor;
  // The decimation's own test, made before anything is changed.
  if (f > 1 && audio.frameRate / f == 0) throw Exception("New frame rate must be > 0");
  AudioData decimated;
  filterAndDecimate(audio, workspace, decimationFactor, decimated, level);
  audio = std::move(decimated);
}

void LowPassFilterPrivate::filterAndDecimate(const AudioData& audio, Workspace& workspace,
                                             std::uint32_t decimationFactor,
                                             AudioData& destination) const {
  filterAndDecimate(audio, workspace, decimationFactor, destination, detail::bestKernelLevel());
}

void LowPassFilterPrivate::filterAndDecimate(const AudioData& audio, Workspace& workspace,
                                             std::uint32_t decimationFactor, AudioData& destination,
                                             detail::KernelLevel level) const {
  if (&destination == &audio) {
    // The outputs would land on the input still being read: decimate a copy.
    AudioData copy(audio);
    filterAndDecimate(copy, workspace, decimationFactor, level);
    destination.append(copy);
    return;
  }
  checkFilterCall(audio, decimationFactor);
  const std::uint32_t f = decimationFactor;
  if (f > 1 && audio.frameRate / f == 0) throw Exception("New frame rate must be > 0");
  const std::uint64_t kept = (std::uint64_t{audio.getSampleCount()} + f - 1) / f;
  destination.prepareJoin(audio.channels, f > 1 ? audio.frameRate / f : audio.frameRate, kept,
                          false);
  keptOutputs(audio, workspace, f, level, [&](const KeptRows& block) {
    std::uint32_t from = 0;
    destination.samples->growBack(block.count, [&](double* p, std::size_t run) {
      block.copyOut(from, static_cast<std::uint32_t>(run), p);
      from += static_cast<std::uint32_t>(run);
    });
  });
}

void LowPassFilterPrivate::checkFilterCall(const AudioData& audio,
                                           std::uint32_t decimationFactor) const {
  if (audio.getChannels() >= 2) throw Exception("Monophonic audio only");
  if (decimationFactor == 0) throw Exception("Decimation factor must be > 0");
}

// Output j = sum_k coefficient[k] * s[j - groupDelay + k], where s is the
// input divided by coefficientSum and silent beyond both ends, computed only
// for j = 0, F, 2F, ... and handed to sink(KeptRows) a block at a time.
// This equals running the input through a tapCount-long delay line, but
// reads the input once into contiguous blocks instead of shifting a ring per
// sample. A block's kept outputs are cut into as many runs as the vectors
// have lanes, and the runs' inputs are interleaved, so that the inputs tap k
// meets for one output of every run form one aligned vector. Outputs are
// handed over only after every input they need has been read, so the sink
// may overwrite the audio behind the read position.
template <typename Sink>
void LowPassFilterPrivate::keptOutputs(const AudioData& audio, Workspace& workspace, std::uint32_t f,
                                       detail::KernelLevel level, Sink sink) const {
  if (!workspace.filterDelayLine)
    workspace.filterDelayLine = std::make_unique<std::vector<double>>(tapCount, 0.0);
  else
    std::fill(workspace.filterDelayLine->begin(), workspace.filterDelayLine->end(), 0.0);

  const std::uint64_t n = audio.getSampleCount();
  if (n == 0) return;

  const std::uint32_t lanes = detail::laneCount(level);
  // A block spans a whole number of decimation steps, no more than the audio
  // needs; every block but the last fills all runs alike.
  const std::uint32_t steps =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(OUTPUTS_PER_BLOCK, (n + f - 1) / f));
  const std::size_t span = static_cast<std::size_t>(steps) * f;
  const std::size_t reach = tapCount - 1;
  const std::uint32_t longestRun = (steps + lanes - 1) / lanes;
  const std::size_t mostRows = static_cast<std::size_t>(longestRun) * f + reach;
  // The divided inputs of a block: s[blockStart - groupDelay + i].
  std::vector<double> raw(static_cast<std::size_t>(lanes) * longestRun * f + reach, 0.0);
  // The interleaved runs, on a boundary of a whole vector.
  const std::size_t vectorDoubles = lanes;
  std::vector<double> interleavedStore(mostRows * lanes + vectorDoubles, 0.0);
  double* interleaved = interleavedStore.data();
  while (reinterpret_cast<std::uintptr_t>(interleaved) % (vectorDoubles * sizeof(double)) != 0)
    ++interleaved;
  std::vector<double> rows(static_cast<std::size_t>(longestRun) * lanes, 0.0);
  const std::vector<double> spread = detail::spreadCoefficients(level, coefficients);
  const double divisor = coefficientSum;
  const detail::SampleQueue& input = *audio.samples;
  const std::int64_t count = static_cast<std::int64_t>(n);

  // Fills raw[from, to) for the block whose raw[0] stands at input position
  // base. Silence stays 0.0; only real inputs are divided, as the delay line
  // stores them.
  auto fill = [&](std::int64_t base, std::size_t from, std::size_t to) {
    const std::int64_t begin = base + static_cast<std::int64_t>(from);
    const std::int64_t end = base + static_cast<std::int64_t>(to);
    const std::int64_t inside = std::min(std::max<std::int64_t>(begin, 0), end);
    const std::int64_t outside = std::max(std::min(end, count), inside);
    double* out = raw.data() + from;
    std::fill(out, out + (inside - begin), 0.0);
    double* real = out + (inside - begin);
    const std::size_t realCount = static_cast<std::size_t>(outside - inside);
    double* next = real;
    input.forEachSpan(static_cast<std::size_t>(inside), realCount,
                      [&next, divisor, level](const double* p, std::size_t run) {
                        detail::divide(level, p, run, divisor, next);
                        next += run;
                      });
    std::fill(real + realCount, out + (end - begin), 0.0);
  };

  const std::int64_t gd = groupDelay;
  std::size_t filled = 0;
  for (std::uint64_t blockStart = 0; blockStart < n; blockStart += span) {
    const std::uint64_t blockEnd = std::min<std::uint64_t>(n, blockStart + span);
    const std::uint32_t kept = static_cast<std::uint32_t>((blockEnd - blockStart + f - 1) / f);
    const std::uint32_t run = (kept + lanes - 1) / lanes;
    const std::size_t runInputs = static_cast<std::size_t>(run) * f;
    const std::size_t needed = lanes * runInputs + reach;
    fill(static_cast<std::int64_t>(blockStart) - gd, filled, needed);
    detail::interleave(level, raw.data(), runInputs, runInputs + reach, interleaved);
    // The next block's new inputs, which start groupDelay past this block's
    // end, come from memory while this block's sums run.
    detail::Prefetch ahead;
    const std::uint64_t aheadBegin = std::min<std::uint64_t>(n, blockEnd + groupDelay);
    const std::uint64_t aheadEnd = std::min<std::uint64_t>(n, aheadBegin + span);
    input.forEachSpan(static_cast<std::size_t>(aheadBegin),
                      static_cast<std::size_t>(aheadEnd - aheadBegin),
                      [&ahead](const double* p, std::size_t length) { ahead.add(p, length); });
    detail::laneSums(level, spread.data(), tapCount, f, interleaved, run, rows.data(), ahead);
    sink(KeptRows{rows.data(), lanes, run, kept});
    if (blockEnd == n) break;
    // The next block starts span inputs later; the reach it shares with this
    // one moves to the front rather than being read again, since the sink
    // may have overwritten it.
    std::copy(raw.begin() + static_cast<std::ptrdiff_t>(span),
              raw.begin() + static_cast<std::ptrdiff_t>(span + reach), raw.begin());
    filled = reach;
  }
}

} // namespace Tonvera

namespace Tonvera {

StreamingDecimator::StreamingDecimator(const LowPassFilter& filter, std::uint32_t decimationFactor,
                                       detail::KernelLevel kernelLevel)
    : level(kernelLevel), f(decimationFactor), lanes(detail::laneCount(kernelLevel)), tapCount(0),
      groupDelay(0), divisor(0.0) {
  if (decimationFactor == 0) throw Exception("Decimation factor must be > 0");
  const std::vector<double>& coefficients = *filter.getCoefficients();
  tapCount = static_cast<std::uint32_t>(coefficients.size());
  groupDelay = (tapCount - 1) / 2;
  // The design's own sum, added up in the same order.
  for (const double c : coefficients) divisor += c;
  spread = detail::spreadCoefficients(level, coefficients);
}

void StreamingDecimator::begin() {
  // The silence before the block's first sample, as the filter sees it,
  // with a step more in front for the second block's sums.
  held.assign(f + groupDelay, 0.0f);
  narrow = true;
  first = f;
  filled = f + groupDelay;
  received = 0;
  next = 0;
  tail.clear();
  shift = 0;
}

void StreamingDecimator::begin(const double* earlier, std::size_t count) {
  if (count == 0 || count >= f) throw Exception("A second block must start less than a step earlier");
  begin();
  shift = static_cast<std::uint32_t>(count);
  earlierSamples.assign(earlier, earlier + count);
  earlierQuotients.resize(count);
  detail::divide(level, earlier, count, divisor, earlierQuotients.data());
}

void StreamingDecimator::widen() {
  raw.resize(held.size());
  detail::divide(level, held.data(), filled, divisor, raw.data());
  narrow = false;
}

namespace {

// Whether every value is a float widened, bit for bit.
bool widenedFloats(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Beyond the floats' range the conversion would be undefined.
    if (!(std::fabs(values[i]) <= static_cast<double>(std::numeric_limits<float>::max()))) return false;
    const double back = static_cast<float>(values[i]);
    if (std::memcmp(&back, &values[i], sizeof back) != 0) return false;
  }
  return true;
}

bool widenedFloats(const float*, std::size_t) { return true; }

} // namespace

template <typename Write> void DecimatorOutput::append(std::size_t count, Write write) {
  if (values) {
    const std::size_t before = values->size();
    values->resize(before + count);
    write(std::size_t{0}, count, values->data() + before);
    return;
  }
  for (AudioData* destination : {audio, mirror}) {
    if (!destination) continue;
    std::size_t from = 0;
    LowPassFilterPrivate::growMono(*destination, frameRate, count, [&](double* p, std::size_t run) {
      write(from, run, p);
      from += run;
    });
  }
}

void DecimatorOutput::append(double value) {
  append(1, [value](std::size_t, std::size_t, double* p) { *p = value; });
}

namespace {

// The vectors' overloads through the outputs' own.
template <typename T>
void addToVectors(StreamingDecimator& decimator, const T* samples, std::size_t count,
                  std::vector<double>& outputs, std::vector<double>* second) {
  DecimatorOutput into(outputs);
  std::optional<DecimatorOutput> other;
  if (second) other.emplace(*second);
  decimator.add(samples, count, into, other ? &*other : nullptr);
}

} // namespace

void StreamingDecimator::add(const double* samples, std::size_t count, std::vector<double>& outputs,
                             std::vector<double>* second) {
  addToVectors(*this, samples, count, outputs, second);
}

void StreamingDecimator::add(const float* samples, std::size_t count, std::vector<double>& outputs,
                             std::vector<double>* second) {
  addToVectors(*this, samples, count, outputs, second);
}

void StreamingDecimator::add(const double* samples, std::size_t count, DecimatorOutput& outputs,
                             DecimatorOutput* second) {
  addSlices(samples, count, outputs, second);
}

void StreamingDecimator::add(const float* samples, std::size_t count, DecimatorOutput& outputs,
                             DecimatorOutput* second) {
  addSlices(samples, count, outputs, second);
}

template <typename T>
void StreamingDecimator::addSlices(const T* samples, std::size_t count, DecimatorOutput& outputs,
                                   DecimatorOutput* second) {
  if (shift != 0 && !second) throw Exception("The second block's outputs need a place to go");
  while (count > 0) {
    const std::size_t take = std::min(count, SLICE);
    // The inputs no output reaches any more make room.
    const auto makeRoom = [this](auto& store) {
      std::copy(store.begin() + static_cast<std::ptrdiff_t>(first - f),
                store.begin() + static_cast<std::ptrdiff_t>(filled), store.begin());
    };
    if (first > f) {
      if (narrow) makeRoom(held);
      else makeRoom(raw);
      filled -= first - f;
      first = f;
    }
    if (narrow && !widenedFloats(samples, take)) widen();
    if (narrow) {
      if (held.size() < filled + take) held.resize(filled + take);
      float* to = held.data() + filled;
      if constexpr (std::is_same<T, float>::value) std::copy(samples, samples + take, to);
      else for (std::size_t i = 0; i < take; ++i) to[i] = static_cast<float>(samples[i]);
    } else {
      if (raw.size() < filled + take) raw.resize(filled + take);
      detail::divide(level, samples, take, divisor, raw.data() + filled);
    }
    filled += take;
    received += take;
    // Only the last factor - 1 samples can be trimmed off.
    const std::size_t keep = f - 1;
    if (take >= keep) {
      tail.assign(samples + take - keep, samples + take);
    } else {
      tail.insert(tail.end(), samples, samples + take);
      if (tail.size() > keep)
        tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() - keep));
    }
    samples += take;
    count -= take;
    // Positions below the last whole step stay in the block however it is
    // trimmed; an output is ready once its reach stays below them. The
    // second block's outputs summed alongside lie shift earlier, and its
    // own last whole step lies no lower, so they are ready too.
    const std::uint64_t inside = received / f * f;
    if (inside <= next + groupDelay) continue;
    std::uint64_t ready = (inside - groupDelay - next + f - 1) / f;
    ready -= ready % lanes;
    if (ready > 0) computeOutputs(ready, outputs, shift != 0 ? second : nullptr);
  }
}

void StreamingDecimator::end(std::vector<double>& outputs, std::vector<double>& trimmed,
                             std::vector<double>* second, std::vector<double>* secondTrimmed) {
  DecimatorOutput into(outputs);
  std::optional<DecimatorOutput> other;
  if (second) other.emplace(*second);
  end(into, trimmed, other ? &*other : nullptr, secondTrimmed);
}

void StreamingDecimator::end(DecimatorOutput& outputs, std::vector<double>& trimmed,
                             DecimatorOutput* second, std::vector<double>* secondTrimmed) {
  const std::uint64_t left = received % f;
  const std::uint64_t length = received - left;
  if (shift != 0 && (!second || !secondTrimmed))
    throw Exception("The second block's outputs need a place to go");
  if (shift != 0) {
    // The second block's remaining outputs, before the first block's trim
    // silences inputs they may reach. It holds shift + received samples and
    // leaves out its own remainder.
    const std::uint64_t secondLeft = (shift + received) % f;
    const std::int64_t limit = static_cast<std::int64_t>(shift + received - secondLeft) - shift;
    for (std::int64_t p = static_cast<std::int64_t>(next) - shift; p < limit; p += f)
      second->append(secondOutput(p, limit));
    std::vector<double> last = earlierSamples;
    last.insert(last.end(), tail.begin(), tail.end());
    secondTrimmed->assign(last.end() - static_cast<std::ptrdiff_t>(secondLeft), last.end());
  }
  trimmed.assign(tail.end() - static_cast<std::ptrdiff_t>(left), tail.end());
  // The trimmed samples are silence to this block's outputs.
  const std::size_t blockEnd = first + static_cast<std::size_t>(length + groupDelay - next);
  if (narrow)
    std::fill(held.begin() + static_cast<std::ptrdiff_t>(blockEnd),
              held.begin() + static_cast<std::ptrdiff_t>(filled), 0.0f);
  else
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(blockEnd),
              raw.begin() + static_cast<std::ptrdiff_t>(filled), 0.0);
  filled = blockEnd;
  while (next < length) {
    const std::uint64_t remaining = (length - next) / f;
    computeOutputs(std::min<std::uint64_t>(remaining, OUTPUTS_PER_BLOCK), outputs, nullptr);
  }
}

// Each lane's inputs are interleaved from a step before its first output's
// reach, so that the second block's outputs, shift before the first's, find
// theirs in the same rows.
void StreamingDecimator::computeOutputs(std::uint64_t count, DecimatorOutput& outputs,
                                        DecimatorOutput* second) {
  const std::uint32_t kept = static_cast<std::uint32_t>(count);
  const std::uint32_t run = (kept + lanes - 1) / lanes;
  const std::size_t runInputs = static_cast<std::size_t>(run) * f;
  const std::size_t reach = tapCount - 1;
  const std::size_t needed = first + lanes * runInputs + reach;
  const auto silenceBeyond = [needed, this](auto& store) {
    if (store.size() < needed) store.resize(needed);
    std::fill(store.begin() + static_cast<std::ptrdiff_t>(std::min(filled, needed)),
              store.begin() + static_cast<std::ptrdiff_t>(needed), 0);
  };
  if (narrow) silenceBeyond(held);
  else silenceBeyond(raw);
  const std::size_t rowCount = f + runInputs + reach;
  if (interleavedStore.size() < rowCount * lanes + lanes) interleavedStore.resize(rowCount * lanes + lanes);
  double* interleaved = interleavedStore.data();
  while (reinterpret_cast<std::uintptr_t>(interleaved) % (lanes * sizeof(double)) != 0) ++interleaved;
  if (rows.size() < static_cast<std::size_t>(run) * lanes) rows.resize(static_cast<std::size_t>(run) * lanes);
  if (narrow)
    detail::interleaveQuotients(level, held.data() + first - f, runInputs, rowCount, divisor, interleaved);
  else
    detail::interleave(level, raw.data() + first - f, runInputs, rowCount, interleaved);
  detail::Prefetch ahead;
  detail::laneSums(level, spread.data(), tapCount, f, interleaved + static_cast<std::size_t>(f) * lanes, run,
                   rows.data(), ahead);
  const KeptRows block{rows.data(), lanes, run, kept};
  // Every lane's run whole into one stretch of memory goes through the
  // transposes; anything else (a last, shorter lane, a stretch split between
  // two pieces of storage, the outputs after a few summed on their own) one
  // output at a time.
  const auto fromRows = [this, &block](std::uint32_t skipped, std::size_t from, std::size_t n, double* p) {
    if (skipped == 0 && from == 0 && n == static_cast<std::size_t>(block.run) * lanes)
      detail::deinterleave(level, block.rows, block.run, p);
    else
      block.copyOut(skipped + static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(n), p);
  };
  outputs.append(kept, [&fromRows](std::size_t from, std::size_t n, double* p) { fromRows(0, from, n, p); });

  if (second) {
    detail::laneSums(level, spread.data(), tapCount, f,
                     interleaved + static_cast<std::size_t>(f - shift) * lanes, run, rows.data(), ahead);
    // Outputs whose reach goes back past the first block's start need the
    // second block's own samples there, not silence.
    const std::int64_t firstP = static_cast<std::int64_t>(next) - shift;
    std::uint32_t own = 0;
    for (; own < kept; ++own) {
      const std::int64_t p = firstP + static_cast<std::int64_t>(own) * f;
      if (p >= static_cast<std::int64_t>(groupDelay)) break;
      second->append(secondOutput(p, std::numeric_limits<std::int64_t>::max()));
    }
    second->append(kept - own,
                   [&fromRows, own](std::size_t from, std::size_t n, double* p) { fromRows(own, from, n, p); });
  }

  const std::size_t consumed = static_cast<std::size_t>(kept) * f;
  next += consumed;
  first = std::min(first + consumed, filled);
}

double StreamingDecimator::secondOutput(std::int64_t p, std::int64_t limit) const {
  // raw[first] stands at position next - groupDelay.
  const std::int64_t origin = static_cast<std::int64_t>(next) - groupDelay - static_cast<std::int64_t>(first);
  const std::int64_t end = static_cast<std::int64_t>(received);
  double sum = 0.0;
  for (std::uint32_t k = 0; k < tapCount; ++k) {
    const std::int64_t q = p - groupDelay + k;
    double x = 0.0;
    if (q >= -static_cast<std::int64_t>(shift) && q < 0)
      x = earlierQuotients[static_cast<std::size_t>(q + shift)];
    else if (q >= 0 && q < limit && q < end)
      x = narrow ? static_cast<double>(held[static_cast<std::size_t>(q - origin)]) / divisor
                 : raw[static_cast<std::size_t>(q - origin)];
    sum += spread[static_cast<std::size_t>(k) * lanes] * x;
  }
  return sum;
}

void LowPassFilterPrivate::appendMono(AudioData& destination, std::uint32_t frameRate,
                                      const double* values, std::size_t count) {
  growMono(destination, frameRate, count, [&values](double* p, std::size_t run) {
    std::copy(values, values + run, p);
    values += run;
  });
}

} // namespace Tonvera
