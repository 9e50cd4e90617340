#include "chromatransform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "constants.h"
#include "exception.h"
#include "fftadapter.h"

namespace Tonvera {

namespace {
constexpr double TWO_PI = 6.283185307179586;
// 0.8 * (2^(1/12) - 1): the window spans 0.8 of the way to the next semitone.
constexpr double WIDTH_PER_CENTRE = 0.04757047548743625;
} // namespace

ChromaTransform::ChromaTransform(std::uint32_t rate) : frameRate(rate) {
  if (frameRate == 0) throw Exception("Frame rate must be > 0");
  if (getLastFrequency() > 0.5 * frameRate) throw Exception("Analysis frequencies over Nyquist");
  if (frameRate * (1.0 / 16384.0) > getFrequencyOfBand(1) - getFrequencyOfBand(0))
    throw Exception("Insufficient low-end resolution");

  bandFirstBins.assign(BANDS, 0);
  bandKernels.assign(BANDS, std::vector<double>());
  for (std::uint32_t i = 0; i < BANDS; ++i) {
    const double f = getFrequencyOfBand(i);
    const double centre = f * 16384 / static_cast<double>(frameRate);
    const double width = centre * WIDTH_PER_CENTRE;
    const double start = width * (-0.5) + centre;
    const std::uint32_t firstBin = static_cast<std::uint32_t>(std::ceil(start));
    bandFirstBins[i] = firstBin;
    const double end = std::floor(width + start);
    std::vector<double>& kernel = bandKernels[i];
    double sum = 0.0;
    for (std::uint32_t bin = firstBin; static_cast<double>(bin) <= end; ++bin) {
      const double weight = kernelWindow(static_cast<double>(bin) - start, width);
      kernel.push_back(weight);
      sum += weight;
    }
    for (double& weight : kernel) weight = weight / sum * f;
    weightCount += kernel.size();
  }
}

double ChromaTransform::kernelWindow(double n, double N) const {
  return 1.0 - std::cos(n * TWO_PI / N);
}

// Built for the widest vectors the machine has, chosen when the program
// loads: the roots run eight at a time. The same operations in the same
// order whatever the build, so the same numbers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
std::vector<double> ChromaTransform::chromaVector(const FftAdapter* fft) const {
  std::vector<double> result(BANDS, 0.0);
  // The construction keeps every bin below 16384, so the adapter's bound
  // holds; only a smaller adapter needs the checked accessor.
  if (fft->getFrameSize() < FRAME_SIZE) {
    for (std::uint32_t i = 0; i < BANDS; ++i) {
      const std::vector<double>& kernel = bandKernels[i];
      double sum = 0.0;
      for (std::size_t j = 0; j < kernel.size(); ++j)
        sum += fft->getOutputMagnitude(bandFirstBins[i] + static_cast<std::uint32_t>(j)) * kernel[j];
      result[i] = sum;
    }
    return result;
  }
  const double* spectrum = fft->spectrumBuffer();
  // Every band's magnitudes, band after band, in one pass that runs in
  // vectors.
  std::vector<double> magnitudes(weightCount);
  double* next = magnitudes.data();
  for (std::uint32_t i = 0; i < BANDS; ++i) {
    const double* bin = spectrum + 2 * static_cast<std::size_t>(bandFirstBins[i]);
    const std::size_t count = bandKernels[i].size();
    for (std::size_t j = 0; j < count; ++j) {
      const double re = bin[2 * j];
      const double im = bin[2 * j + 1];
      next[j] = std::sqrt(re * re + im * im);
    }
    next += count;
  }
  // Each band's sum runs in order over its bins; four bands at a time keep
  // four independent sums in flight instead of waiting on one.
  constexpr std::uint32_t GROUP = 4;
  static_assert(BANDS % GROUP == 0, "bands come in whole groups");
  const double* m = magnitudes.data();
  for (std::uint32_t i = 0; i < BANDS; i += GROUP) {
    const double* k[GROUP];
    const double* x[GROUP];
    std::size_t n[GROUP];
    std::size_t common = SIZE_MAX;
    for (std::uint32_t g = 0; g < GROUP; ++g) {
      k[g] = bandKernels[i + g].data();
      n[g] = bandKernels[i + g].size();
      x[g] = m;
      m += n[g];
      common = std::min(common, n[g]);
    }
    double sums[GROUP] = {};
    for (std::size_t j = 0; j < common; ++j)
      for (std::uint32_t g = 0; g < GROUP; ++g) sums[g] += x[g][j] * k[g][j];
    for (std::uint32_t g = 0; g < GROUP; ++g) {
      for (std::size_t j = common; j < n[g]; ++j) sums[g] += x[g][j] * k[g][j];
      result[i + g] = sums[g];
    }
  }
  return result;
}

} // namespace Tonvera
