#include <tonvera/chromatransform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <tonvera/constants.h>
#include <tonvera/exception.h>
#include <tonvera/fftadapter.h>
#include "instructionset.h"

#ifdef TONVERA_MULTI_TARGET
#include <immintrin.h>
#endif

namespace Tonvera {

namespace {
constexpr double TWO_PI = 6.283185307179586;
// 0.8 * (2^(1/12) - 1): the window spans 0.8 of the way to the next semitone.
constexpr double WIDTH_PER_CENTRE = 0.04757047548743625;
} // namespace

ChromaTransform::ChromaTransform(std::uint32_t rate) : frameRate(rate) {
  if (frameRate == 0) throw Exception("Frame rate must be > 0");
  if (getLastFrequency() > 0.5 * frameRate) throw Exception("Analysis frequencies over Nyquist");
  if (frameRate * (1.0 / FRAME_SIZE) > getFrequencyOfBand(1) - getFrequencyOfBand(0))
    throw Exception("Insufficient low-end resolution");

  bandFirstBins.assign(BANDS, 0);
  bandKernels.assign(BANDS, std::vector<double>());
  for (std::uint32_t i = 0; i < BANDS; ++i) {
    const double f = getFrequencyOfBand(i);
    const double centre = f * FRAME_SIZE / static_cast<double>(frameRate);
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
  static_assert(BANDS % 4 == 0, "bands come in whole groups");
  for (std::uint32_t i = 0; i < BANDS; i += 4) {
    std::size_t common = bandKernels[i].size();
    for (std::uint32_t g = 1; g < 4; ++g) common = std::min(common, bandKernels[i + g].size());
    for (std::size_t j = 0; j < common; ++j)
      for (std::uint32_t g = 0; g < 4; ++g) groupedWeights.push_back(bandKernels[i + g][j]);
  }
}

double ChromaTransform::kernelWindow(double n, double N) const {
  return 1.0 - std::cos(n * TWO_PI / N);
}

namespace {

// Leaves new elements of trivial types unset instead of zeroing them.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
  template <typename U> struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <typename U, typename... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Every band's weighted sum over its run of bins. The magnitudes of all bands
// come first, band after band, in one pass that runs in vectors; then each
// band's sum runs in order over its bins, four bands side by side so that
// four independent sums are in flight instead of one. The same operations in
// the same order in every build, so the same numbers.
__attribute__((always_inline)) inline void bandSums(const double* spectrum,
                                                    const std::vector<std::vector<double>>& kernels,
                                                    const std::vector<std::uint32_t>& firstBins,
                                                    double* magnitudes, double* result) {
  double* next = magnitudes;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    const double* bin = spectrum + 2 * static_cast<std::size_t>(firstBins[i]);
    const std::size_t count = kernels[i].size();
    for (std::size_t j = 0; j < count; ++j) {
      const double re = bin[2 * j];
      const double im = bin[2 * j + 1];
      next[j] = std::sqrt(re * re + im * im);
    }
    next += count;
  }
  constexpr std::size_t GROUP = 4;
  static_assert(BANDS % GROUP == 0, "bands come in whole groups");
  const double* m = magnitudes;
  for (std::size_t i = 0; i < kernels.size(); i += GROUP) {
    const double* k[GROUP];
    const double* x[GROUP];
    std::size_t n[GROUP];
    std::size_t common = SIZE_MAX;
    for (std::size_t g = 0; g < GROUP; ++g) {
      k[g] = kernels[i + g].data();
      n[g] = kernels[i + g].size();
      x[g] = m;
      m += n[g];
      common = std::min(common, n[g]);
    }
    double sums[GROUP] = {};
    for (std::size_t j = 0; j < common; ++j)
      for (std::size_t g = 0; g < GROUP; ++g) sums[g] += x[g][j] * k[g][j];
    for (std::size_t g = 0; g < GROUP; ++g) {
      for (std::size_t j = common; j < n[g]; ++j) sums[g] += x[g][j] * k[g][j];
      result[i + g] = sums[g];
    }
  }
}

void bandSumsGeneric(const double* spectrum, const std::vector<std::vector<double>>& kernels,
                     const std::vector<std::uint32_t>& firstBins, const double* grouped,
                     double* magnitudes, double* result) {
  (void)grouped;
  bandSums(spectrum, kernels, firstBins, magnitudes, result);
}

// The vector build is picked at run time rather than by the loader, so that
// nothing of it runs before the program (or a sanitizer's runtime) has
// started; machines with wider vectors run it too.
#ifdef TONVERA_MULTI_TARGET
// Four bands side by side from the start: for each bin all four runs have,
// the four bins' parts are gathered into two vectors, and the magnitudes,
// their square roots and the products go four at a time, each band's sum
// still taking its products in order. The square roots then overlap the sums
// instead of running in a pass of their own, and no magnitude is stored and
// loaded again. The bins past the shortest run go one at a time.
TONVERA_TARGET("avx2") void bandSumsAvx2(const double* spectrum,
                                         const std::vector<std::vector<double>>& kernels,
                                         const std::vector<std::uint32_t>& firstBins,
                                         const double* grouped, double* magnitudes, double* result) {
  (void)magnitudes;
  const double* weights = grouped;
  for (std::size_t i = 0; i < kernels.size(); i += 4) {
    const double* bins[4];
    std::size_t common = SIZE_MAX;
    for (std::size_t g = 0; g < 4; ++g) {
      bins[g] = spectrum + 2 * static_cast<std::size_t>(firstBins[i + g]);
      common = std::min(common, kernels[i + g].size());
    }
    __m256d sums = _mm256_setzero_pd();
    for (std::size_t j = 0; j < common; ++j, weights += 4) {
      // Bins of bands 0 and 2, and of bands 1 and 3: real and imaginary
      // parts of the four then come apart with one unpack each.
      const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(bins[0] + 2 * j)),
                                                _mm_loadu_pd(bins[2] + 2 * j), 1);
      const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(bins[1] + 2 * j)),
                                               _mm_loadu_pd(bins[3] + 2 * j), 1);
      const __m256d re = _mm256_unpacklo_pd(even, odd);
      const __m256d im = _mm256_unpackhi_pd(even, odd);
      const __m256d magnitude =
          _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
      sums = _mm256_add_pd(sums, _mm256_mul_pd(magnitude, _mm256_loadu_pd(weights)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, sums);
    for (std::size_t g = 0; g < 4; ++g) {
      const std::vector<double>& kernel = kernels[i + g];
      double sum = lanes[g];
      for (std::size_t j = common; j < kernel.size(); ++j) {
        const double re = bins[g][2 * j];
        const double im = bins[g][2 * j + 1];
        sum += std::sqrt(re * re + im * im) * kernel[j];
      }
      result[i + g] = sum;
    }
  }
}
#endif

} // namespace

std::vector<double> ChromaTransform::chromaVector(const FftAdapter* fft) const {
  return chromaVector(fft, detail::bestKernelLevel());
}

std::vector<double> ChromaTransform::chromaVector(const FftAdapter* fft,
                                                  detail::KernelLevel level) const {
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
#ifdef TONVERA_MULTI_TARGET
  // Wider vectors would gather eight bands' bins for the same square roots.
  const auto sums = detail::pickBuild(level, &bandSumsGeneric, &bandSumsAvx2, &bandSumsAvx2);
#else
  (void)level;
  const auto sums = &bandSumsGeneric;
#endif
  // Only the plain build stores the magnitudes, each written before it is
  // read: no zeroing pass first.
  std::vector<double, UninitialisedAllocator<double>> magnitudes(sums == &bandSumsGeneric ? weightCount : 0);
  sums(spectrum, bandKernels, bandFirstBins, groupedWeights.data(), magnitudes.data(), result.data());
  return result;
}

} // namespace Tonvera
