#include "filterkernel.h"

#include <algorithm>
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

// Taps [from, to) of A rows of sums, rows stride apart: each coefficient
// comes already copied across a vector, a plain load, where building the
// vector from one value compiled to a chain of lane inserts. Pointers step
// through the taps so the loop holds the loads and the arithmetic only.
template <int W, int A>
__attribute__((always_inline)) inline void addTaps(typename Vector<W>::Type* sums, const double* c,
                                                   const double* x, std::size_t stride,
                                                   std::uint32_t from, std::uint32_t to) {
  typedef typename Vector<W>::Type Lanes;
  const double* ck = c + static_cast<std::size_t>(from) * W;
  const double* const last = c + static_cast<std::size_t>(to) * W;
  x += static_cast<std::size_t>(from) * W;
  // Two taps a turn: the pointers' steps and the loop's test are then a
  // smaller share of the work, and each sum still takes its products in
  // order.
#pragma GCC unroll 2
  for (; ck != last; ck += W, x += W) {
    Lanes coefficient;
    std::memcpy(&coefficient, ck, sizeof coefficient);
    for (int a = 0; a < A; ++a) {
      Lanes xa;
      std::memcpy(&xa, x + a * stride, sizeof xa);
      sums[a] += coefficient * xa;
    }
  }
}

// A rows of outputs from row t on; returns the row after them.
template <int W, int A>
__attribute__((always_inline)) inline std::uint32_t rowGroups(const double* c, std::uint32_t tapCount,
                                                              std::size_t stride, const double* in,
                                                              std::uint32_t t, std::uint32_t count,
                                                              double* rows, Prefetch& ahead,
                                                              std::uint32_t linesPerGroup) {
  typedef typename Vector<W>::Type Lanes;
  // One request per tap rather than a burst that would hold up the loads.
  const std::uint32_t requested = std::min(linesPerGroup, tapCount);
  for (; t + A <= count; t += A) {
    Lanes sums[A] = {};
    const double* x = in + t * stride;
    for (std::uint32_t k = 0; k < requested; ++k) {
      ahead.issue(1);
      addTaps<W, A>(sums, c, x, stride, k, k + 1);
    }
    addTaps<W, A>(sums, c, x, stride, requested, tapCount);
    for (int a = 0; a < A; ++a) std::memcpy(rows + (t + a) * W, &sums[a], sizeof sums[a]);
  }
  return t;
}

// rows[t * W + i] = sum over k of c[k * W] * in[(t * step + k) * W + i]: W lanes,
// each an independent run of outputs, side by side in one vector, so that
// the inputs tap k meets for a row of outputs are one aligned vector. A
// rows of outputs at a time: enough independent sums to hide the latency of
// the additions, as many as the registers hold beside the inputs; the rows
// left over go four at a time, then one by one. Every sum is the same
// however its row is grouped.
template <int W, int A>
__attribute__((always_inline)) inline void laneBody(const double* c, std::uint32_t tapCount,
                                                    std::uint32_t step, const double* in,
                                                    std::uint32_t count, double* rows,
                                                    Prefetch& ahead) {
  const std::size_t stride = static_cast<std::size_t>(step) * W;
  const std::size_t groups = count / A + 1;
  const std::uint32_t linesPerGroup = static_cast<std::uint32_t>((ahead.lines() + groups - 1) / groups);
  std::uint32_t t = rowGroups<W, A>(c, tapCount, stride, in, 0, count, rows, ahead, linesPerGroup);
  if constexpr (A > 4) t = rowGroups<W, 4>(c, tapCount, stride, in, t, count, rows, ahead, 0);
  rowGroups<W, 1>(c, tapCount, stride, in, t, count, rows, ahead, 0);
  ahead.issue(linesPerGroup);
}

template <int W>
void interleaveEach(const double* in, std::size_t stride, std::size_t from, std::size_t rows,
                    double* out) {
  for (std::size_t r = from; r < rows; ++r)
    for (int i = 0; i < W; ++i) out[r * W + i] = in[i * stride + r];
}

template <int W> void deinterleaveEach(const double* rows, std::size_t from, std::size_t run, double* out) {
  for (int i = 0; i < W; ++i)
    for (std::size_t t = from; t < run; ++t) out[static_cast<std::size_t>(i) * run + t] = rows[t * W + i];
}


#ifdef TONVERA_MULTI_TARGET
__attribute__((target("avx2"))) void lanesAvx2(const double* c, std::uint32_t tapCount,
                                               std::uint32_t step, const double* in,
                                               std::uint32_t count, double* rows, Prefetch& ahead) {
  laneBody<4, 8>(c, tapCount, step, in, count, rows, ahead);
}

__attribute__((target("avx512f"))) void lanesAvx512(const double* c, std::uint32_t tapCount,
                                                    std::uint32_t step, const double* in,
                                                    std::uint32_t count, double* rows,
                                                    Prefetch& ahead) {
  laneBody<8, 8>(c, tapCount, step, in, count, rows, ahead);
}

// A 4 x 4 transpose in registers: vector k of the output, stored at
// out + k * outStride, holds element k of v0 to v3. Written with the
// intrinsics, loads and stores straight from and to memory: the same
// transpose through arrays of vectors went through the stack.
__attribute__((target("avx2"), always_inline)) inline void storeTransposed4(__m256d v0, __m256d v1, __m256d v2,
                                                                            __m256d v3, double* out,
                                                                            std::size_t outStride) {
  // Elements 0 and 2, and 1 and 3, of vectors 0 and 1, and of vectors 2 and 3.
  const __m256d t0 = _mm256_unpacklo_pd(v0, v1);
  const __m256d t1 = _mm256_unpackhi_pd(v0, v1);
  const __m256d t2 = _mm256_unpacklo_pd(v2, v3);
  const __m256d t3 = _mm256_unpackhi_pd(v2, v3);
  _mm256_storeu_pd(out, _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_storeu_pd(out + outStride, _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_storeu_pd(out + 2 * outStride, _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_storeu_pd(out + 3 * outStride, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// The same of the four vectors at in + j * inStride.
__attribute__((target("avx2"), always_inline)) inline void transpose4(const double* in, std::size_t inStride,
                                                                      double* out, std::size_t outStride) {
  storeTransposed4(_mm256_loadu_pd(in), _mm256_loadu_pd(in + inStride), _mm256_loadu_pd(in + 2 * inStride),
                   _mm256_loadu_pd(in + 3 * inStride), out, outStride);
}

// Four runs, four rows at a time.
__attribute__((target("avx2"))) void interleaveAvx2(const double* in, std::size_t stride,
                                                    std::size_t rows, double* out) {
  std::size_t r = 0;
  for (; r + 4 <= rows; r += 4) transpose4(in + r, stride, out + r * 4, 4);
  interleaveEach<4>(in, stride, r, rows, out);
}

__attribute__((target("avx2"))) void deinterleaveAvx2(const double* rows, std::size_t run, double* out) {
  std::size_t t = 0;
  for (; t + 4 <= run; t += 4) transpose4(rows + t * 4, 4, out + t, run);
  deinterleaveEach<4>(rows, t, run, out);
}

// An 8 x 8 transpose in registers, as storeTransposed4.
__attribute__((target("avx512f"), always_inline)) inline void storeTransposed8(const __m512d* v, double* out,
                                                                               std::size_t outStride) {
  const __m512i evens = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i odds = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  const __m512i pairsLow = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i pairsHigh = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512i front = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i back = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  // Pairs of vectors 2j and 2j + 1: elements 0, 2, 4, 6 and elements 1, 3, 5, 7.
  __m512d t[8];
  for (int j = 0; j < 4; ++j) {
    t[2 * j] = _mm512_permutex2var_pd(v[2 * j], evens, v[2 * j + 1]);
    t[2 * j + 1] = _mm512_permutex2var_pd(v[2 * j], odds, v[2 * j + 1]);
  }
  // Quads of vectors: u[0] elements 0 and 4, u[1] elements 2 and 6, u[2]
  // elements 1 and 5, u[3] elements 3 and 7 of vectors 0 to 3; u[4] to u[7]
  // the same of vectors 4 to 7.
  __m512d u[8];
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = _mm512_permutex2var_pd(t[4 * h], pairsLow, t[4 * h + 2]);
    u[4 * h + 1] = _mm512_permutex2var_pd(t[4 * h], pairsHigh, t[4 * h + 2]);
    u[4 * h + 2] = _mm512_permutex2var_pd(t[4 * h + 1], pairsLow, t[4 * h + 3]);
    u[4 * h + 3] = _mm512_permutex2var_pd(t[4 * h + 1], pairsHigh, t[4 * h + 3]);
  }
  _mm512_storeu_pd(out, _mm512_permutex2var_pd(u[0], front, u[4]));
  _mm512_storeu_pd(out + outStride, _mm512_permutex2var_pd(u[2], front, u[6]));
  _mm512_storeu_pd(out + 2 * outStride, _mm512_permutex2var_pd(u[1], front, u[5]));
  _mm512_storeu_pd(out + 3 * outStride, _mm512_permutex2var_pd(u[3], front, u[7]));
  _mm512_storeu_pd(out + 4 * outStride, _mm512_permutex2var_pd(u[0], back, u[4]));
  _mm512_storeu_pd(out + 5 * outStride, _mm512_permutex2var_pd(u[2], back, u[6]));
  _mm512_storeu_pd(out + 6 * outStride, _mm512_permutex2var_pd(u[1], back, u[5]));
  _mm512_storeu_pd(out + 7 * outStride, _mm512_permutex2var_pd(u[3], back, u[7]));
}

// The same of the eight vectors at in + j * inStride.
__attribute__((target("avx512f"), always_inline)) inline void transpose8(const double* in, std::size_t inStride,
                                                                         double* out, std::size_t outStride) {
  __m512d v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm512_loadu_pd(in + static_cast<std::size_t>(i) * inStride);
  storeTransposed8(v, out, outStride);
}

// Eight runs, eight rows at a time.
__attribute__((target("avx512f"))) void interleaveAvx512(const double* in, std::size_t stride,
                                                         std::size_t rows, double* out) {
  std::size_t r = 0;
  for (; r + 8 <= rows; r += 8) transpose8(in + r, stride, out + r * 8, 8);
  interleaveEach<8>(in, stride, r, rows, out);
}

__attribute__((target("avx512f"))) void deinterleaveAvx512(const double* rows, std::size_t run, double* out) {
  std::size_t t = 0;
  for (; t + 8 <= run; t += 8) transpose8(rows + t * 8, 8, out + t, run);
  deinterleaveEach<8>(rows, t, run, out);
}
#endif

// Floats are widened exactly: the quotient is that of the double.
template <typename T> void divideEach(const T* in, std::size_t count, double divisor, double* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(in[i]) / divisor;
}

// interleaveEach() of the floats' quotients, each from the division
// operator.
template <int W>
void interleaveQuotientsEach(const float* in, std::size_t stride, std::size_t from, std::size_t rows,
                             double divisor, double* out) {
  for (std::size_t r = from; r < rows; ++r)
    for (int i = 0; i < W; ++i) out[r * W + i] = static_cast<double>(in[i * stride + r]) / divisor;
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

// The quotient of four doubles from the corrected reciprocal. With a
// positive divisor the remainder is taken the other way round, q * d - x,
// and subtracted: the same numbers, since rounding is symmetric, but a zero
// dividend's remainder is then +0 and its correction -0, which leaves the
// zero quotient's sign as the plain product gave it. A negative divisor
// would flip that correction's sign, so there the sign is restored instead.
template <bool Positive>
__attribute__((target("avx2,fma"))) inline __m256d quotient4(__m256d x, __m256d d, __m256d r,
                                                             __m256d signBit) {
  const __m256d q0 = _mm256_mul_pd(x, r);
  if constexpr (Positive) {
    const __m256d q1 = _mm256_fnmadd_pd(_mm256_fmsub_pd(q0, d, x), r, q0);
    return _mm256_fnmadd_pd(_mm256_fmsub_pd(q1, d, x), r, q1);
  } else {
    const __m256d q1 = _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, d, x), r, q0);
    const __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(q1, d, x), r, q1);
    return _mm256_or_pd(q, _mm256_and_pd(q0, signBit));
  }
}

// Only a non-finite input leaves the reciprocal's quotient unordered: those
// lanes, rare, take the division operator's own result.
__attribute__((target("avx2"), always_inline)) inline void divideWhereUnordered4(const __m256d (&x)[4], __m256d (&q)[4],
                                                                                 __m256d d) {
  const __m256d any = _mm256_or_pd(_mm256_cmp_pd(q[0], q[1], _CMP_UNORD_Q), _mm256_cmp_pd(q[2], q[3], _CMP_UNORD_Q));
  if (!_mm256_testz_pd(any, any)) {
    for (int v = 0; v < 4; ++v) {
      const __m256d outside = _mm256_cmp_pd(q[v], q[v], _CMP_UNORD_Q);
      q[v] = _mm256_blendv_pd(q[v], _mm256_div_pd(x[v], d), outside);
    }
  }
}

// Every finite float lies inside the fast range; an infinity or a NaN
// leaves a NaN, which the division operator replaces. Sixteen floats, a
// cache line, at a time with one test for all four vectors: a pair of
// vectors is unordered when either holds a NaN.
template <bool Positive>
__attribute__((target("avx2,fma"))) void divideFloatsAvx2(const float* in, std::size_t count,
                                                          double divisor, double* out) {
  const __m256d d = _mm256_set1_pd(divisor);
  const __m256d r = _mm256_set1_pd(1.0 / divisor);
  const __m256d signBit = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(SIGN_BIT)));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    __m256d x[4], q[4];
    for (int v = 0; v < 4; ++v) {
      x[v] = _mm256_cvtps_pd(_mm_loadu_ps(in + i + 4 * v));
      q[v] = quotient4<Positive>(x[v], d, r, signBit);
    }
    divideWhereUnordered4(x, q, d);
    for (int v = 0; v < 4; ++v) _mm256_storeu_pd(out + i + 4 * v, q[v]);
  }
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    __m256d q = quotient4<Positive>(x, d, r, signBit);
    const __m256d outside = _mm256_cmp_pd(q, q, _CMP_UNORD_Q);
    if (!_mm256_testz_pd(outside, outside)) q = _mm256_blendv_pd(q, _mm256_div_pd(x, d), outside);
    _mm256_storeu_pd(out + i, q);
  }
  divideEach(in + i, count - i, divisor, out + i);
}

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
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    const __m256d x = _mm256_loadu_pd(in + i);
    const __m256d q0 = _mm256_mul_pd(x, r);
    const __m256d q1 = _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, d, x), r, q0);
    __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(q1, d, x), r, q1);
    // A zero dividend's quotient keeps the sign the plain product gives it.
    q = _mm256_castsi256_pd(_mm256_or_si256(
        _mm256_castpd_si256(q), _mm256_and_si256(_mm256_castpd_si256(q0), signBit)));
    {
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

// The same with eight doubles to a vector: two vectors, a cache line of
// floats, at a time.
template <bool Positive>
__attribute__((target("avx512f"))) inline __m512d quotient8(__m512d x, __m512d d, __m512d r,
                                                            __m512i signBit) {
  const __m512d q0 = _mm512_mul_pd(x, r);
  if constexpr (Positive) {
    const __m512d q1 = _mm512_fnmadd_pd(_mm512_fmsub_pd(q0, d, x), r, q0);
    return _mm512_fnmadd_pd(_mm512_fmsub_pd(q1, d, x), r, q1);
  } else {
    const __m512d q1 = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, d, x), r, q0);
    const __m512d q = _mm512_fmadd_pd(_mm512_fnmadd_pd(q1, d, x), r, q1);
    return _mm512_castsi512_pd(
        _mm512_or_si512(_mm512_castpd_si512(q), _mm512_and_si512(_mm512_castpd_si512(q0), signBit)));
  }
}

// Widened through the compiler's vector types: the conversion intrinsic
// starts from an undefined register that some compilers warn about.
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) inline __m512d widen8(const float* in) {
  Floats8 x;
  std::memcpy(&x, in, sizeof x);
  return reinterpret_cast<__m512d>(__builtin_convertvector(x, Doubles8));
}

template <bool Positive>
__attribute__((target("avx512f"))) void divideFloatsAvx512(const float* in, std::size_t count,
                                                           double divisor, double* out) {
  const __m512d d = _mm512_set1_pd(divisor);
  const __m512d r = _mm512_set1_pd(1.0 / divisor);
  const __m512i signBit = _mm512_set1_epi64(static_cast<long long>(SIGN_BIT));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    const __m512d x0 = widen8(in + i);
    const __m512d x1 = widen8(in + i + 8);
    __m512d q0 = quotient8<Positive>(x0, d, r, signBit);
    __m512d q1 = quotient8<Positive>(x1, d, r, signBit);
    if (_mm512_cmp_pd_mask(q0, q1, _CMP_UNORD_Q)) {
      q0 = _mm512_mask_div_pd(q0, _mm512_cmp_pd_mask(q0, q0, _CMP_UNORD_Q), x0, d);
      q1 = _mm512_mask_div_pd(q1, _mm512_cmp_pd_mask(q1, q1, _CMP_UNORD_Q), x1, d);
    }
    _mm512_storeu_pd(out + i, q0);
    _mm512_storeu_pd(out + i + 8, q1);
  }
  for (; i + 8 <= count; i += 8) {
    const __m512d x = widen8(in + i);
    __m512d q = quotient8<Positive>(x, d, r, signBit);
    const __mmask8 outside = _mm512_cmp_pd_mask(q, q, _CMP_UNORD_Q);
    if (outside) q = _mm512_mask_div_pd(q, outside, x, d);
    _mm512_storeu_pd(out + i, q);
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
    __builtin_prefetch(in + i + PREFETCH_AHEAD);
    const __m512d x = _mm512_loadu_pd(in + i);
    const __m512d q0 = _mm512_mul_pd(x, r);
    const __m512d q1 = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, d, x), r, q0);
    __m512d q = _mm512_fmadd_pd(_mm512_fnmadd_pd(q1, d, x), r, q1);
    q = _mm512_castsi512_pd(_mm512_or_si512(
        _mm512_castpd_si512(q), _mm512_and_si512(_mm512_castpd_si512(q0), signBit)));
    {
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

// The division and the interleaving in one pass: four rows of four runs'
// floats are widened and divided in registers, as divideFloatsAvx2 does,
// and go out through the transpose, so that the quotients are never stored
// in order and read back. The floats are half the doubles' bytes.
template <bool Positive>
__attribute__((target("avx2,fma"))) void interleaveQuotientsAvx2(const float* in, std::size_t stride,
                                                                 std::size_t rows, double divisor,
                                                                 double* out) {
  const __m256d d = _mm256_set1_pd(divisor);
  const __m256d r = _mm256_set1_pd(1.0 / divisor);
  const __m256d signBit = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(SIGN_BIT)));
  std::size_t row = 0;
  for (; row + 4 <= rows; row += 4) {
    __m256d x[4], q[4];
    for (int v = 0; v < 4; ++v) {
      x[v] = _mm256_cvtps_pd(_mm_loadu_ps(in + static_cast<std::size_t>(v) * stride + row));
      q[v] = quotient4<Positive>(x[v], d, r, signBit);
    }
    divideWhereUnordered4(x, q, d);
    storeTransposed4(q[0], q[1], q[2], q[3], out + row * 4, 4);
  }
  interleaveQuotientsEach<4>(in, stride, row, rows, divisor, out);
}

// The same with eight rows of eight runs.
template <bool Positive>
__attribute__((target("avx512f"))) void interleaveQuotientsAvx512(const float* in, std::size_t stride,
                                                                  std::size_t rows, double divisor,
                                                                  double* out) {
  const __m512d d = _mm512_set1_pd(divisor);
  const __m512d r = _mm512_set1_pd(1.0 / divisor);
  const __m512i signBit = _mm512_set1_epi64(static_cast<long long>(SIGN_BIT));
  std::size_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    __m512d x[8], q[8];
    for (int v = 0; v < 8; ++v) {
      x[v] = widen8(in + static_cast<std::size_t>(v) * stride + row);
      q[v] = quotient8<Positive>(x[v], d, r, signBit);
    }
    const __mmask8 any = static_cast<__mmask8>(
        _mm512_cmp_pd_mask(q[0], q[1], _CMP_UNORD_Q) | _mm512_cmp_pd_mask(q[2], q[3], _CMP_UNORD_Q) |
        _mm512_cmp_pd_mask(q[4], q[5], _CMP_UNORD_Q) | _mm512_cmp_pd_mask(q[6], q[7], _CMP_UNORD_Q));
    if (any) {
      for (int v = 0; v < 8; ++v)
        q[v] = _mm512_mask_div_pd(q[v], _mm512_cmp_pd_mask(q[v], q[v], _CMP_UNORD_Q), x[v], d);
    }
    storeTransposed8(q, out + row * 8, 8);
  }
  interleaveQuotientsEach<8>(in, stride, row, rows, divisor, out);
}
#endif

// A float is an infinity or a NaN when its magnitude bits exceed those of
// the largest finite float: a signed comparison, made once on the largest
// magnitude of the block.
constexpr std::int32_t FLOAT_MAGNITUDE_BITS = 0x7fffffff;
constexpr std::int32_t LARGEST_FINITE_FLOAT_BITS = 0x7f7fffff;

bool allFiniteEach(const float* in, std::size_t count) {
  std::int32_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t bits;
    std::memcpy(&bits, &in[i], sizeof bits);
    largest = std::max(largest, bits & FLOAT_MAGNITUDE_BITS);
  }
  return largest <= LARGEST_FINITE_FLOAT_BITS;
}

#ifdef TONVERA_MULTI_TARGET
__attribute__((target("avx2"))) bool allFiniteAvx2(const float* in, std::size_t count) {
  const __m256i magnitudeBits = _mm256_set1_epi32(FLOAT_MAGNITUDE_BITS);
  __m256i largest[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32)
    for (int v = 0; v < 4; ++v) {
      const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8 * v));
      largest[v] = _mm256_max_epi32(largest[v], _mm256_and_si256(bits, magnitudeBits));
    }
  const __m256i all = _mm256_max_epi32(_mm256_max_epi32(largest[0], largest[1]),
                                       _mm256_max_epi32(largest[2], largest[3]));
  const __m256i beyond = _mm256_cmpgt_epi32(all, _mm256_set1_epi32(LARGEST_FINITE_FLOAT_BITS));
  return _mm256_testz_si256(beyond, beyond) && allFiniteEach(in + i, count - i);
}

__attribute__((target("avx512f"))) bool allFiniteAvx512(const float* in, std::size_t count) {
  const __m512i magnitudeBits = _mm512_set1_epi32(FLOAT_MAGNITUDE_BITS);
  __m512i largest[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32)
    for (int v = 0; v < 2; ++v) {
      const __m512i bits = _mm512_loadu_si512(in + i + 16 * v);
      // Through the masked form, every lane kept: the plain one starts from
      // an undefined register too.
      largest[v] = _mm512_mask_max_epi32(largest[v], 0xffff, largest[v],
                                         _mm512_and_si512(bits, magnitudeBits));
    }
  const __m512i all = _mm512_mask_max_epi32(largest[0], 0xffff, largest[0], largest[1]);
  return _mm512_cmpgt_epi32_mask(all, _mm512_set1_epi32(LARGEST_FINITE_FLOAT_BITS)) == 0 &&
         allFiniteEach(in + i, count - i);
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

void interleaveQuotients(KernelLevel level, const float* in, std::size_t stride, std::size_t rows,
                         double divisor, double* out) {
#ifdef TONVERA_MULTI_TARGET
  const bool fast = fastDivisor(divisor);
  if (level == KernelLevel::Avx512) {
    if (!fast) return interleaveQuotientsEach<8>(in, stride, 0, rows, divisor, out);
    return divisor > 0.0 ? interleaveQuotientsAvx512<true>(in, stride, rows, divisor, out)
                         : interleaveQuotientsAvx512<false>(in, stride, rows, divisor, out);
  }
  if (level == KernelLevel::Avx2) {
    if (!fast) return interleaveQuotientsEach<4>(in, stride, 0, rows, divisor, out);
    return divisor > 0.0 ? interleaveQuotientsAvx2<true>(in, stride, rows, divisor, out)
                         : interleaveQuotientsAvx2<false>(in, stride, rows, divisor, out);
  }
#endif
  (void)level;
  interleaveQuotientsEach<2>(in, stride, 0, rows, divisor, out);
}

void deinterleave(KernelLevel level, const double* rows, std::size_t run, double* out) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return deinterleaveAvx512(rows, run, out);
  if (level == KernelLevel::Avx2) return deinterleaveAvx2(rows, run, out);
#endif
  (void)level;
  deinterleaveEach<2>(rows, 0, run, out);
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
    if (level == KernelLevel::Avx512) {
      if constexpr (std::is_same<T, float>::value)
        return divisor > 0.0 ? divideFloatsAvx512<true>(in, count, divisor, out)
                             : divideFloatsAvx512<false>(in, count, divisor, out);
      else return divideAvx512(in, count, divisor, out);
    }
    if (level == KernelLevel::Avx2) {
      if constexpr (std::is_same<T, float>::value)
        return divisor > 0.0 ? divideFloatsAvx2<true>(in, count, divisor, out)
                             : divideFloatsAvx2<false>(in, count, divisor, out);
      else return divideAvx2(in, count, divisor, out);
    }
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

bool allFinite(KernelLevel level, const float* in, std::size_t count) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512) return allFiniteAvx512(in, count);
  if (level == KernelLevel::Avx2) return allFiniteAvx2(in, count);
#endif
  (void)level;
  return allFiniteEach(in, count);
}

} // namespace detail
} // namespace Tonvera
