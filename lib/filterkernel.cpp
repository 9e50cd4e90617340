#include "filterkernel.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef TONVERA_MULTI_TARGET
#include <immintrin.h>
#endif

namespace Tonvera {
namespace detail {

namespace {


// W doubles, the machine's vector width at a level, so every vector
// operation is one instruction.
template <int W> struct Vector {
  typedef double Type __attribute__((vector_size(W * sizeof(double))));
};

// rows[t * W + i] = sum over k of c[k * W] * in[(t * step + k) * W + i]: W lanes,
// each an independent run of outputs, side by side in one vector, so that
// the inputs tap k meets for a row of outputs are one aligned vector. A
// rows of outputs at a time: enough independent sums to hide the latency of
// the additions, as many as the registers hold beside the inputs. Each
// coefficient comes already copied across a vector: a plain load, where
// building the vector from one value compiled to a chain of lane inserts.
template <int W, int A>
__attribute__((always_inline)) inline void laneBody(const double* c, std::uint32_t tapCount,
                                                    std::uint32_t step, const double* in,
                                                    std::uint32_t count, double* rows,
                                                    Prefetch& ahead) {
  typedef typename Vector<W>::Type Lanes;
  const std::size_t stride = static_cast<std::size_t>(step) * W;
  const std::size_t groups = count / A + 1;
  const std::size_t linesPerGroup = (ahead.lines() + groups - 1) / groups;
  std::uint32_t t = 0;
  for (; t + A <= count; t += A) {
    Lanes sums[A] = {};
    const double* x = in + t * stride;
    for (std::uint32_t k = 0; k < tapCount; ++k, x += W) {
      // One request per tap rather than a burst that would hold up the loads.
      if (k < linesPerGroup) ahead.issue(1);
      Lanes ck;
      std::memcpy(&ck, c + k * W, sizeof ck);
      for (int a = 0; a < A; ++a) {
        Lanes xa;
        std::memcpy(&xa, x + a * stride, sizeof xa);
        sums[a] += ck * xa;
      }
    }
    for (int a = 0; a < A; ++a) std::memcpy(rows + (t + a) * W, &sums[a], sizeof sums[a]);
  }
  for (; t < count; ++t) {
    Lanes sum = {};
    const double* x = in + t * stride;
    for (std::uint32_t k = 0; k < tapCount; ++k, x += W) {
      Lanes ck, xk;
      std::memcpy(&ck, c + k * W, sizeof ck);
      std::memcpy(&xk, x, sizeof xk);
      sum += ck * xk;
    }
    std::memcpy(rows + t * W, &sum, sizeof sum);
  }
  ahead.issue(linesPerGroup);
}

template <int W>
void interleaveEach(const double* in, std::size_t stride, std::size_t from, std::size_t rows,
                    double* out) {
  for (std::size_t r = from; r < rows; ++r)
    for (int i = 0; i < W; ++i) out[r * W + i] = in[i * stride + r];
}


#ifdef TONVERA_MULTI_TARGET
__attribute__((target("avx2"))) void lanesAvx2(const double* c, std::uint32_t tapCount,
                                               std::uint32_t step, const double* in,
                                               std::uint32_t count, double* rows, Prefetch& ahead) {
  laneBody<4, 4>(c, tapCount, step, in, count, rows, ahead);
}

__attribute__((target("avx512f"))) void lanesAvx512(const double* c, std::uint32_t tapCount,
                                                    std::uint32_t step, const double* in,
                                                    std::uint32_t count, double* rows,
                                                    Prefetch& ahead) {
  laneBody<8, 8>(c, tapCount, step, in, count, rows, ahead);
}

template <int W> struct Indices {
  typedef long long Type __attribute__((vector_size(W * sizeof(long long))));
};

// Four runs, four rows at a time: a 4 x 4 transpose in registers.
__attribute__((target("avx2"))) void interleaveAvx2(const double* in, std::size_t stride,
                                                    std::size_t rows, double* out) {
  typedef Vector<4>::Type V;
  typedef Indices<4>::Type I;
  std::size_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    V v[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&v[i], in + i * stride + r, sizeof v[i]);
    // Rows 0 and 2, and 1 and 3, of runs 0 and 1, and of runs 2 and 3.
    const V t0 = __builtin_shuffle(v[0], v[1], I{0, 4, 2, 6});
    const V t1 = __builtin_shuffle(v[0], v[1], I{1, 5, 3, 7});
    const V t2 = __builtin_shuffle(v[2], v[3], I{0, 4, 2, 6});
    const V t3 = __builtin_shuffle(v[2], v[3], I{1, 5, 3, 7});
    const V o[4] = {__builtin_shuffle(t0, t2, I{0, 1, 4, 5}), __builtin_shuffle(t1, t3, I{0, 1, 4, 5}),
                    __builtin_shuffle(t0, t2, I{2, 3, 6, 7}), __builtin_shuffle(t1, t3, I{2, 3, 6, 7})};
    // One store per vector: a single copy of the array went through the stack.
    for (int i = 0; i < 4; ++i) std::memcpy(out + (r + i) * 4, &o[i], sizeof o[i]);
  }
  interleaveEach<4>(in, stride, r, rows, out);
}

// Eight runs, eight rows at a time: an 8 x 8 transpose in registers.
__attribute__((target("avx512f"))) void interleaveAvx512(const double* in, std::size_t stride,
                                                         std::size_t rows, double* out) {
  typedef Vector<8>::Type V;
  typedef Indices<8>::Type I;
  std::size_t r = 0;
  for (; r + 8 <= rows; r += 8) {
    V v[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&v[i], in + i * stride + r, sizeof v[i]);
    // Pairs of runs 2j and 2j + 1: rows 0, 2, 4, 6 and rows 1, 3, 5, 7.
    V t[8];
    for (int j = 0; j < 4; ++j) {
      t[2 * j] = __builtin_shuffle(v[2 * j], v[2 * j + 1], I{0, 8, 2, 10, 4, 12, 6, 14});
      t[2 * j + 1] = __builtin_shuffle(v[2 * j], v[2 * j + 1], I{1, 9, 3, 11, 5, 13, 7, 15});
    }
    // Quads of runs: u[0] rows 0 and 4, u[1] rows 2 and 6, u[2] rows 1 and 5,
    // u[3] rows 3 and 7 of runs 0 to 3; u[4] to u[7] the same of runs 4 to 7.
    V u[8];
    for (int h = 0; h < 2; ++h) {
      u[4 * h] = __builtin_shuffle(t[4 * h], t[4 * h + 2], I{0, 1, 8, 9, 4, 5, 12, 13});
      u[4 * h + 1] = __builtin_shuffle(t[4 * h], t[4 * h + 2], I{2, 3, 10, 11, 6, 7, 14, 15});
      u[4 * h + 2] = __builtin_shuffle(t[4 * h + 1], t[4 * h + 3], I{0, 1, 8, 9, 4, 5, 12, 13});
      u[4 * h + 3] = __builtin_shuffle(t[4 * h + 1], t[4 * h + 3], I{2, 3, 10, 11, 6, 7, 14, 15});
    }
    const I front = {0, 1, 2, 3, 8, 9, 10, 11};
    const I back = {4, 5, 6, 7, 12, 13, 14, 15};
    const V o[8] = {__builtin_shuffle(u[0], u[4], front), __builtin_shuffle(u[2], u[6], front),
                    __builtin_shuffle(u[1], u[5], front), __builtin_shuffle(u[3], u[7], front),
                    __builtin_shuffle(u[0], u[4], back),  __builtin_shuffle(u[2], u[6], back),
                    __builtin_shuffle(u[1], u[5], back),  __builtin_shuffle(u[3], u[7], back)};
    for (int i = 0; i < 8; ++i) std::memcpy(out + (r + i) * 8, &o[i], sizeof o[i]);
  }
  interleaveEach<8>(in, stride, r, rows, out);
}
#endif

// Floats are widened exactly: the quotient is that of the double.
template <typename T> void divideEach(const T* in, std::size_t count, double divisor, double* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(in[i]) / divisor;
}

#ifdef TONVERA_MULTI_TARGET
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

// The dividends come straight from the audio, a long stream that was written
// a while ago and is no longer in the nearer caches; asking for them this far
// ahead hides the wait. A request past the end of the storage is harmless.
constexpr std::size_t PREFETCH_AHEAD = 1024;

bool fastDivisor(double divisor) {
  const double magnitude = std::fabs(divisor);
  return magnitude >= SMALLEST_FAST_DIVISOR && magnitude <= LARGEST_FAST_DIVISOR;
}

__attribute__((target("avx2,fma"))) inline __m256d load4(const double* in) { return _mm256_loadu_pd(in); }
// Widened through the compiler's vector types: the conversion intrinsics
// start from an undefined register that some compilers warn about.
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

__attribute__((target("avx2,fma"))) inline __m256d load4(const float* in) {
  Floats4 x;
  std::memcpy(&x, in, sizeof x);
  return reinterpret_cast<__m256d>(__builtin_convertvector(x, Doubles4));
}
__attribute__((target("avx512f"))) inline __m512d load8(const double* in) { return _mm512_loadu_pd(in); }
__attribute__((target("avx512f"))) inline __m512d load8(const float* in) {
  Floats8 x;
  std::memcpy(&x, in, sizeof x);
  return reinterpret_cast<__m512d>(__builtin_convertvector(x, Doubles8));
}

template <typename T>
__attribute__((target("avx2,fma"))) void divideAvx2(const T* in, std::size_t count,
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
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    const __m256d x = load4(in + i);
    const __m256d q0 = _mm256_mul_pd(x, r);
    const __m256d q1 = _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, d, x), r, q0);
    __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(q1, d, x), r, q1);
    // A zero dividend's quotient keeps the sign the plain product gives it.
    q = _mm256_castsi256_pd(_mm256_or_si256(
        _mm256_castpd_si256(q), _mm256_and_si256(_mm256_castpd_si256(q0), signBit)));
    if constexpr (std::is_same<T, float>::value) {
      // Every finite float lies inside the range; an infinity or a NaN
      // leaves a NaN, which the division operator replaces.
      const __m256d outside = _mm256_cmp_pd(q, q, _CMP_UNORD_Q);
      if (!_mm256_testz_pd(outside, outside)) q = _mm256_blendv_pd(q, _mm256_div_pd(x, d), outside);
    } else {
      const __m256i magnitude = _mm256_and_si256(_mm256_castpd_si256(x), magnitudeBits);
      const __m256i outside = _mm256_andnot_si256(
          _mm256_cmpeq_epi64(magnitude, zero),
          _mm256_or_si256(_mm256_cmpgt_epi64(below, magnitude), _mm256_cmpgt_epi64(magnitude, above)));
      if (!_mm256_testz_si256(outside, outside))
        q = _mm256_blendv_pd(q, _mm256_div_pd(x, d), _mm256_castsi256_pd(outside));
    }
    _mm256_storeu_pd(out + i, q);
  }
  divideEach(in + i, count - i, divisor, out + i);
}

template <typename T>
__attribute__((target("avx512f"))) void divideAvx512(const T* in, std::size_t count,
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
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    const __m512d x = load8(in + i);
    const __m512d q0 = _mm512_mul_pd(x, r);
    const __m512d q1 = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, d, x), r, q0);
    __m512d q = _mm512_fmadd_pd(_mm512_fnmadd_pd(q1, d, x), r, q1);
    q = _mm512_castsi512_pd(_mm512_or_si512(
        _mm512_castpd_si512(q), _mm512_and_si512(_mm512_castpd_si512(q0), signBit)));
    if constexpr (std::is_same<T, float>::value) {
      const __mmask8 outside = _mm512_cmp_pd_mask(q, q, _CMP_UNORD_Q);
      if (outside) q = _mm512_mask_div_pd(q, outside, x, d);
    } else {
      const __m512i magnitude = _mm512_and_si512(_mm512_castpd_si512(x), magnitudeBits);
      const __mmask8 outside = static_cast<__mmask8>(
          (_mm512_cmplt_epu64_mask(magnitude, below) | _mm512_cmpgt_epu64_mask(magnitude, above)) &
          _mm512_cmpneq_epu64_mask(magnitude, zero));
      if (outside) q = _mm512_mask_div_pd(q, outside, x, d);
    }
    _mm512_storeu_pd(out + i, q);
  }
  divideEach(in + i, count - i, divisor, out + i);
}
#endif

} // namespace

std::uint32_t laneCount(KernelLevel level) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return 8;
  if (level == KernelLevel::Avx2) return 4;
#endif
  (void)level;
  return 2;
}

std::vector<double> spreadCoefficients(KernelLevel level, const std::vector<double>& coefficients) {
  const std::uint32_t lanes = laneCount(level);
  std::vector<double> spread;
  spread.reserve(coefficients.size() * lanes);
  for (const double c : coefficients) spread.insert(spread.end(), lanes, c);
  return spread;
}

void interleave(KernelLevel level, const double* in, std::size_t stride, std::size_t rows,
                double* out) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return interleaveAvx512(in, stride, rows, out);
  if (level == KernelLevel::Avx2) return interleaveAvx2(in, stride, rows, out);
#endif
  (void)level;
  interleaveEach<2>(in, stride, 0, rows, out);
}

void laneSums(KernelLevel level, const double* c, std::uint32_t tapCount, std::uint32_t step,
              const double* in, std::uint32_t count, double* rows, Prefetch& ahead) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return lanesAvx512(c, tapCount, step, in, count, rows, ahead);
  if (level == KernelLevel::Avx2) return lanesAvx2(c, tapCount, step, in, count, rows, ahead);
#endif
  (void)level;
  laneBody<2, 4>(c, tapCount, step, in, count, rows, ahead);
}

template <typename T>
void divideAny(KernelLevel level, const T* in, std::size_t count, double divisor, double* out) {
#ifdef TONVERA_MULTI_TARGET
  if (fastDivisor(divisor)) {
    if (level == KernelLevel::Avx512) return divideAvx512(in, count, divisor, out);
    if (level == KernelLevel::Avx2) return divideAvx2(in, count, divisor, out);
  }
#endif
  (void)level;
  divideEach(in, count, divisor, out);
}

void divide(KernelLevel level, const double* in, std::size_t count, double divisor, double* out) {
  divideAny(level, in, count, divisor, out);
}

void divide(KernelLevel level, const float* in, std::size_t count, double divisor, double* out) {
  divideAny(level, in, count, divisor, out);
}

} // namespace detail
} // namespace Tonvera
