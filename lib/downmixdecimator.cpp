#include <tonvera/downmixdecimator.h>

#include <algorithm>
#include <cmath>

#include <tonvera/exception.h>

#include "instructionset.h"

namespace Tonvera {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr std::size_t TAPS_PER_FACTOR = 12; // on each side of the centre
// Outputs computed side by side: each lane is one output, so a lane's sum
// runs in exactly the order of the plain loop.
constexpr std::size_t LANES = 16;

// out[j] for j < LANES: sum over p < factor, then q < perPhase, of
// taps[p * perPhase + q] * phases[p * stride + j + q], from 0.0 in that order.
__attribute__((always_inline)) inline void laneBlock(const double* taps, std::size_t factor, std::size_t perPhase,
                                                     const double* phases, std::size_t stride, double* out) {
  double acc[LANES] = {};
  for (std::size_t p = 0; p < factor; ++p) {
    const double* y = phases + p * stride;
    const double* c = taps + p * perPhase;
    for (std::size_t q = 0; q < perPhase; ++q) {
      const double tap = c[q];
      const double* x = y + q;
      for (std::size_t j = 0; j < LANES; ++j) acc[j] += tap * x[j];
    }
  }
  for (std::size_t j = 0; j < LANES; ++j) out[j] = acc[j];
}

void lanesGeneric(const double* taps, std::size_t factor, std::size_t perPhase, const double* phases,
                  std::size_t stride, double* out) {
  laneBlock(taps, factor, perPhase, phases, stride, out);
}

TONVERA_TARGET("avx2") void lanesAvx2(const double* taps, std::size_t factor, std::size_t perPhase,
                                      const double* phases, std::size_t stride, double* out) {
  laneBlock(taps, factor, perPhase, phases, stride, out);
}

TONVERA_TARGET("avx512f") void lanesAvx512(const double* taps, std::size_t factor, std::size_t perPhase,
                                           const double* phases, std::size_t stride, double* out) {
  laneBlock(taps, factor, perPhase, phases, stride, out);
}

} // namespace

DownmixDecimator::DownmixDecimator(std::uint32_t channelCount, std::uint32_t decimation)
    : channels(channelCount), factor(decimation), half(0) {
  if (channels == 0) throw Exception("Channels must be > 0");
  if (factor == 0) throw Exception("Decimation factor must be > 0");
  half = factor == 1 ? 0 : TAPS_PER_FACTOR * factor;
  const std::size_t length = 2 * half + 1;
  std::vector<double> h(length);
  if (factor == 1) {
    h[0] = 1.0;
  } else {
    // Corner at 0.9 of the new Nyquist frequency, in cycles per input sample.
    const double corner = 0.45 / factor;
    double sum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double k = static_cast<double>(i) - static_cast<double>(half);
      const double sinc = k == 0.0 ? 2.0 * corner : std::sin(2.0 * PI * corner * k) / (PI * k);
      const double window = 0.54 + 0.46 * std::cos(PI * k / static_cast<double>(half + 1));
      h[i] = sinc * window;
      sum += h[i];
    }
    for (double& t : h) t /= sum;
  }
  // Tap k = q * factor + p goes to phase p, place q; places past the filter
  // hold 0.
  perPhase = (length + factor - 1) / factor;
  taps.assign(factor * perPhase, 0.0);
  for (std::size_t k = 0; k < length; ++k) taps[(k % factor) * perPhase + k / factor] = h[k];
  // The silence before the stream, as far back as the first output reaches.
  history.assign(half, 0.0);
}

void DownmixDecimator::process(const float* samples, std::size_t count, std::vector<double>& out) {
  if (count % channels != 0) throw Exception("Sample count must be a whole number of frames");
  const std::size_t frames = count / channels;
  const double scale = 1.0 / channels;
  const std::size_t before = history.size();
  history.resize(before + frames);
  double* mono = history.data() + before;
  if (channels == 1) {
    for (std::size_t f = 0; f < frames; ++f) mono[f] = samples[f];
  } else {
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0.0;
      const float* frame = samples + f * channels;
      for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
      mono[f] = sum * scale;
    }
  }
  framesIn += frames;
  produce(out, false);
}

void DownmixDecimator::flush(std::vector<double>& out) { produce(out, true); }

void DownmixDecimator::produce(std::vector<double>& out, bool ending) {
  // Padded index u = input frame + half; history[0] is u = historyStart.
  // Output m reads u = m * factor .. m * factor + 2 * half.
  const std::uint64_t padded = framesIn + half;
  // One past the last output to make now: every output centred on a frame of
  // the stream when ending, otherwise those whose filter the frames cover.
  const std::uint64_t covered = ending ? framesIn : (padded > 2 * half ? padded - 2 * half : 0);
  const std::uint64_t last = std::max(nextOutput, (covered + factor - 1) / factor);
  if (ending) {
    // The silence after the stream, as far as the last output reaches.
    const std::uint64_t need = last == 0 ? 0 : (last - 1) * factor + 2 * half + 1;
    if (need > padded) history.resize(history.size() + static_cast<std::size_t>(need - padded), 0.0);
  }
  if (last > nextOutput) {
    // Each phase p as its own run, phase[n] = history at u = n * factor + p,
    // from n = nextOutput on, padded to whole blocks of lanes.
    const std::size_t count = static_cast<std::size_t>(last - nextOutput);
    const std::size_t blocks = (count + LANES - 1) / LANES;
    const std::size_t stride = blocks * LANES + perPhase;
    phases.assign(factor * stride, 0.0);
    const std::uint64_t base = nextOutput * factor - historyStart;
    for (std::size_t p = 0; p < factor; ++p) {
      double* y = phases.data() + p * stride;
      for (std::size_t n = 0; n < stride; ++n) {
        const std::uint64_t at = base + n * factor + p;
        if (at >= history.size()) break;
        y[n] = history[static_cast<std::size_t>(at)];
      }
    }
    const auto lanes = detail::pickBuild(detail::bestKernelLevel(), &lanesGeneric, &lanesAvx2, &lanesAvx512);
    const std::size_t first = out.size();
    out.resize(first + blocks * LANES);
    for (std::size_t b = 0; b < blocks; ++b)
      lanes(taps.data(), factor, perPhase, phases.data() + b * LANES, stride, out.data() + first + b * LANES);
    out.resize(first + count);
    nextOutput = last;
  }
  // Keep only what the next output reaches back to.
  const std::uint64_t keepFrom = nextOutput * factor;
  if (keepFrom > historyStart) {
    const std::size_t drop =
        static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - historyStart, history.size()));
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
    historyStart += drop;
  }
}

std::vector<double> DownmixDecimator::plainOutputs(const std::vector<double>& mono) const {
  std::vector<double> out;
  for (std::uint64_t m = 0; m * factor < mono.size(); ++m) {
    double sum = 0.0;
    for (std::size_t p = 0; p < factor; ++p) {
      for (std::size_t q = 0; q < perPhase; ++q) {
        // Input frame m * factor + q * factor + p - half.
        const std::int64_t at = static_cast<std::int64_t>(m * factor + q * factor + p) - static_cast<std::int64_t>(half);
        const double x = at >= 0 && at < static_cast<std::int64_t>(mono.size()) ? mono[static_cast<std::size_t>(at)] : 0.0;
        sum += taps[p * perPhase + q] * x;
      }
    }
    out.push_back(sum);
  }
  return out;
}

} // namespace Tonvera
