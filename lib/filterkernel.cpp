#include "filterkernel.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Tonvera {
namespace detail {

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TONVERA_MULTI_TARGET 1
#endif

// W outputs per vector, A vectors at a time: enough independent sums to hide
// the latency of the additions. W is the machine's vector width in doubles,
// so every vector operation is one instruction; A is as many sums as its
// registers hold beside the inputs.
template <int W> struct Vector {
  typedef double Type __attribute__((vector_size(W * sizeof(double))));
};

template <int W, int A>
__attribute__((always_inline)) inline void body(const double* c, std::uint32_t tapCount,
                                                const double* const* taps, std::uint32_t count,
                                                double* out) {
  typedef typename Vector<W>::Type Lanes;
  constexpr std::uint32_t BLOCK = A * W;
  std::uint32_t m = 0;
  for (; m + BLOCK <= count; m += BLOCK) {
    Lanes sums[A] = {};
    for (std::uint32_t k = 0; k < tapCount; ++k) {
      const double* x = taps[k] + m;
      Lanes ck;
      for (int i = 0; i < W; ++i) ck[i] = c[k];
      for (int a = 0; a < A; ++a) {
        Lanes xa;
        // memcpy: the inputs are not aligned to the vector width.
        std::memcpy(&xa, x + a * W, sizeof xa);
        sums[a] += ck * xa;
      }
    }
    for (int a = 0; a < A; ++a) std::memcpy(out + m + a * W, &sums[a], sizeof sums[a]);
  }
  for (; m < count; ++m) {
    double y = 0.0;
    for (std::uint32_t k = 0; k < tapCount; ++k) y += c[k] * taps[k][m];
    out[m] = y;
  }
}

void generic(const double* c, std::uint32_t tapCount, const double* const* taps,
             std::uint32_t count, double* out) {
  body<2, 4>(c, tapCount, taps, count, out);
}

#ifdef TONVERA_MULTI_TARGET
__attribute__((target("avx2"))) void avx2(const double* c, std::uint32_t tapCount,
                                          const double* const* taps, std::uint32_t count,
                                          double* out) {
  body<4, 4>(c, tapCount, taps, count, out);
}

__attribute__((target("avx512f"))) void avx512(const double* c, std::uint32_t tapCount,
                                               const double* const* taps, std::uint32_t count,
                                               double* out) {
  body<8, 8>(c, tapCount, taps, count, out);
}
#endif

void divideEach(const double* in, std::size_t count, double divisor, double* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i] / divisor;
}

// A quotient from the reciprocal, corrected twice with fused multiply-adds:
// q = x * (1/d), then q += (x - q * d) * (1/d). The first correction leaves
// q within an ulp of x / d, where the remainder x - q * d is exact, and the
// second then rounds it correctly, as the division instruction does, at a
// fraction of its cost. This holds while every step stays in the normal
// range: divisors within 2^-60 to 2^60, dividends within 2^-900 to 2^900, or
// zero. Lanes outside it are divided as they stand.
constexpr double SMALLEST_FAST_DIVISOR = 0x1p-60;
constexpr double LARGEST_FAST_DIVISOR = 0x1p60;
constexpr std::uint64_t SMALLEST_FAST_DIVIDEND_BITS = 0x07b0000000000000ull; // 2^-900
constexpr std::uint64_t LARGEST_FAST_DIVIDEND_BITS = 0x7830000000000000ull;  // 2^900
constexpr std::uint64_t MAGNITUDE_BITS = 0x7fffffffffffffffull;
constexpr std::uint64_t SIGN_BIT = 0x8000000000000000ull;

bool fastDivisor(double divisor) {
  const double magnitude = std::fabs(divisor);
  return magnitude >= SMALLEST_FAST_DIVISOR && magnitude <= LARGEST_FAST_DIVISOR;
}

#ifdef TONVERA_MULTI_TARGET
__attribute__((target("avx2,fma"))) void divideAvx2(const double* in, std::size_t count,
                                                    double divisor, double* out) {
  const __m256d d = _mm256_set1_pd(divisor);
  const __m256d r = _mm256_set1_pd(1.0 / divisor);
  const __m256i magnitudeBits = _mm256_set1_epi64x(static_cast<long long>(MAGNITUDE_BITS));
  const __m256i signBit = _mm256_set1_epi64x(static_cast<long long>(SIGN_BIT));
  const __m256i below = _mm256_set1_epi64x(static_cast<long long>(SMALLEST_FAST_DIVIDEND_BITS));
  const __m256i above = _mm256_set1_epi64x(static_cast<long long>(LARGEST_FAST_DIVIDEND_BITS));
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_loadu_pd(in + i);
    const __m256d q0 = _mm256_mul_pd(x, r);
    const __m256d q1 = _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, d, x), r, q0);
    __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(q1, d, x), r, q1);
    // A zero dividend's quotient keeps the sign the plain product gives it.
    q = _mm256_castsi256_pd(_mm256_or_si256(
        _mm256_castpd_si256(q), _mm256_and_si256(_mm256_castpd_si256(q0), signBit)));
    const __m256i magnitude = _mm256_and_si256(_mm256_castpd_si256(x), magnitudeBits);
    const __m256i outside = _mm256_andnot_si256(
        _mm256_cmpeq_epi64(magnitude, zero),
        _mm256_or_si256(_mm256_cmpgt_epi64(below, magnitude), _mm256_cmpgt_epi64(magnitude, above)));
    if (!_mm256_testz_si256(outside, outside))
      q = _mm256_blendv_pd(q, _mm256_div_pd(x, d), _mm256_castsi256_pd(outside));
    _mm256_storeu_pd(out + i, q);
  }
  divideEach(in + i, count - i, divisor, out + i);
}

__attribute__((target("avx512f"))) void divideAvx512(const double* in, std::size_t count,
                                                     double divisor, double* out) {
  const __m512d d = _mm512_set1_pd(divisor);
  const __m512d r = _mm512_set1_pd(1.0 / divisor);
  const __m512i magnitudeBits = _mm512_set1_epi64(static_cast<long long>(MAGNITUDE_BITS));
  const __m512i signBit = _mm512_set1_epi64(static_cast<long long>(SIGN_BIT));
  const __m512i below = _mm512_set1_epi64(static_cast<long long>(SMALLEST_FAST_DIVIDEND_BITS));
  const __m512i above = _mm512_set1_epi64(static_cast<long long>(LARGEST_FAST_DIVIDEND_BITS));
  const __m512i zero = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d x = _mm512_loadu_pd(in + i);
    const __m512d q0 = _mm512_mul_pd(x, r);
    const __m512d q1 = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, d, x), r, q0);
    __m512d q = _mm512_fmadd_pd(_mm512_fnmadd_pd(q1, d, x), r, q1);
    q = _mm512_castsi512_pd(_mm512_or_si512(
        _mm512_castpd_si512(q), _mm512_and_si512(_mm512_castpd_si512(q0), signBit)));
    const __m512i magnitude = _mm512_and_si512(_mm512_castpd_si512(x), magnitudeBits);
    const __mmask8 outside = static_cast<__mmask8>(
        (_mm512_cmplt_epu64_mask(magnitude, below) | _mm512_cmpgt_epu64_mask(magnitude, above)) &
        _mm512_cmpneq_epu64_mask(magnitude, zero));
    if (outside) q = _mm512_mask_div_pd(q, outside, x, d);
    _mm512_storeu_pd(out + i, q);
  }
  divideEach(in + i, count - i, divisor, out + i);
}
#endif

} // namespace

bool kernelLevelSupported(KernelLevel level) {
  switch (level) {
  case KernelLevel::Generic:
    return true;
#ifdef TONVERA_MULTI_TARGET
  case KernelLevel::Avx2:
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  case KernelLevel::Avx512:
    return __builtin_cpu_supports("avx512f");
#endif
  default:
    return false;
  }
}

KernelLevel bestKernelLevel() {
  if (kernelLevelSupported(KernelLevel::Avx512)) return KernelLevel::Avx512;
  if (kernelLevelSupported(KernelLevel::Avx2)) return KernelLevel::Avx2;
  return KernelLevel::Generic;
}

void keptOutputs(KernelLevel level, const double* c, std::uint32_t tapCount,
                 const double* const* taps, std::uint32_t count, double* out) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return avx512(c, tapCount, taps, count, out);
  if (level == KernelLevel::Avx2) return avx2(c, tapCount, taps, count, out);
#endif
  (void)level;
  generic(c, tapCount, taps, count, out);
}

void divide(KernelLevel level, const double* in, std::size_t count, double divisor, double* out) {
#ifdef TONVERA_MULTI_TARGET
  if (fastDivisor(divisor)) {
    if (level == KernelLevel::Avx512) return divideAvx512(in, count, divisor, out);
    if (level == KernelLevel::Avx2) return divideAvx2(in, count, divisor, out);
  }
#endif
  (void)level;
  divideEach(in, count, divisor, out);
}

} // namespace detail
} // namespace Tonvera
