#ifndef TONVERA_FILTERKERNEL_H
#define TONVERA_FILTERKERNEL_H

// Internal: the low-pass filter's inner loop, in builds for several x86-64
// instruction sets chosen at run time, so one binary runs on any x86-64 and
// uses the widest vectors the machine has.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "instructionset.h"

namespace Tonvera {
namespace detail {

// Memory wanted soon: runs of storage, requested a few cache lines at a time
// between pieces of other work, so that waiting for them overlaps the
// arithmetic instead of following it. Only a hint: runs beyond the capacity
// are not requested, and nothing is ever read through it.
class Prefetch {
public:
  void add(const double* p, std::size_t count) {
    if (runs == MOST_RUNS || count == 0) return;
    next[runs] = reinterpret_cast<const char*>(p);
    end[runs] = reinterpret_cast<const char*>(p + count);
    ++runs;
  }
  std::size_t lines() const {
    std::size_t total = 0;
    for (std::size_t r = current; r < runs; ++r)
      total += static_cast<std::size_t>(end[r] - next[r] + LINE - 1) / LINE;
    return total;
  }
  void issue(std::size_t count) {
    for (; count > 0 && current < runs; --count) {
      // Into the second-level cache: the data is consumed a block later.
      __builtin_prefetch(next[current], 0, 2);
      next[current] += LINE;
      if (next[current] >= end[current]) ++current;
    }
  }

private:
  static constexpr std::size_t MOST_RUNS = 16;
  static constexpr std::ptrdiff_t LINE = 64;
  const char* next[MOST_RUNS] = {};
  const char* end[MOST_RUNS] = {};
  std::size_t runs = 0;
  std::size_t current = 0;
};

// The lane layout: laneCount(level) independent runs of outputs, side by
// side. interleave() writes out[r * lanes + i] = in[i * stride + r] for
// r < rows and every lane i; laneSums() then forms, for t < count,
// rows[t * lanes + i] = sum over k of c[k] * in[(t * step + k) * lanes + i],
// each sum from 0.0 in increasing k with every product rounded before it is
// added, while the lines of ahead are requested evenly along the way. c holds
// each coefficient lanes times over: coefficient k at c[k * lanes + i] for
// every lane i (spreadCoefficients() lays it out). in is best aligned to
// lanes * sizeof(double) bytes.
std::uint32_t laneCount(KernelLevel level);
std::vector<double> spreadCoefficients(KernelLevel level, const std::vector<double>& coefficients);
void interleave(KernelLevel level, const double* in, std::size_t stride, std::size_t rows,
                double* out);
void laneSums(KernelLevel level, const double* c, std::uint32_t tapCount, std::uint32_t step,
              const double* in, std::uint32_t count, double* rows, Prefetch& ahead);
// interleave() of the quotients: out[r * lanes + i] = in[i * stride + r] /
// divisor, each float widened exactly first, with the bits of the division
// operator whatever the level.
void interleaveQuotients(KernelLevel level, const float* in, std::size_t stride, std::size_t rows,
                         double divisor, double* out);
// The lane sums' rows back in order, lane after lane: out[i * run + t] =
// rows[t * lanes + i] for t < run and every lane i.
void deinterleave(KernelLevel level, const double* rows, std::size_t run, double* out);

// out[i] = in[i] / divisor for i < count, with the bits of the division
// operator whatever the level; out may be in. Floats are widened to doubles
// first, exactly.
void divide(KernelLevel level, const double* in, std::size_t count, double divisor, double* out);
void divide(KernelLevel level, const float* in, std::size_t count, double divisor, double* out);

// Whether none of in[0, count) is an infinity or a NaN.
bool allFinite(KernelLevel level, const float* in, std::size_t count);

} // namespace detail
} // namespace Tonvera

#endif
