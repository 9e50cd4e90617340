#include <tonvera/downmixdecimator.h>

#include <algorithm>
#include <cmath>

#include <tonvera/exception.h>

namespace Tonvera {

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr std::size_t TAPS_PER_FACTOR = 12; // on each side of the centre
} // namespace

DownmixDecimator::DownmixDecimator(std::uint32_t channelCount, std::uint32_t decimation)
    : channels(channelCount), factor(decimation), half(0) {
  if (channels == 0) throw Exception("Channels must be > 0");
  if (factor == 0) throw Exception("Decimation factor must be > 0");
  half = factor == 1 ? 0 : TAPS_PER_FACTOR * factor;
  taps.resize(2 * half + 1);
  if (factor == 1) {
    taps[0] = 1.0;
    return;
  }
  // Corner at 0.9 of the new Nyquist frequency, in cycles per input sample.
  const double corner = 0.45 / factor;
  double sum = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double k = static_cast<double>(i) - static_cast<double>(half);
    const double sinc = k == 0.0 ? 2.0 * corner : std::sin(2.0 * PI * corner * k) / (PI * k);
    const double window = 0.54 + 0.46 * std::cos(PI * k / static_cast<double>(half + 1));
    taps[i] = sinc * window;
    sum += taps[i];
  }
  for (double& t : taps) t /= sum;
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
  const double* h = taps.data();
  const std::size_t length = taps.size();
  for (;; ++nextOutput) {
    const std::uint64_t centre = nextOutput * factor;
    if (ending ? centre >= framesIn : centre + half >= framesIn) break;
    // Input frames centre - half .. centre + half; those outside the stream
    // are silence.
    const std::int64_t first = static_cast<std::int64_t>(centre) - static_cast<std::int64_t>(half);
    const std::int64_t start = static_cast<std::int64_t>(historyStart);
    const std::int64_t end = static_cast<std::int64_t>(framesIn);
    const std::size_t kFrom = static_cast<std::size_t>(std::max<std::int64_t>(0, start - first));
    const std::size_t kTo = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(length), end - first));
    const double* x = history.data() + (first + static_cast<std::int64_t>(kFrom) - start);
    double sum = 0.0;
    for (std::size_t k = kFrom; k < kTo; ++k) sum += h[k] * x[k - kFrom];
    out.push_back(sum);
  }
  // Keep only what the next output's filter reaches back to.
  const std::uint64_t keepFrom = nextOutput * factor >= half ? nextOutput * factor - half : 0;
  if (keepFrom > historyStart) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - historyStart, history.size()));
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
    historyStart += drop;
  }
}

} // namespace Tonvera
