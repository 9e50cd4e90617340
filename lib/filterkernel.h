#ifndef TONVERA_FILTERKERNEL_H
#define TONVERA_FILTERKERNEL_H

// Internal: the low-pass filter's inner loop, in builds for several x86-64
// instruction sets chosen at run time, so one binary runs on any x86-64 and
// uses the widest vectors the machine has.

#include <cstddef>
#include <cstdint>

namespace Tonvera {
namespace detail {

enum class KernelLevel { Generic, Avx2, Avx512 };

bool kernelLevelSupported(KernelLevel level);
KernelLevel bestKernelLevel();

// The lane layout: laneCount(level) independent runs of outputs, side by
// side. interleave() writes out[r * lanes + i] = in[i * stride + r] for
// r < rows and every lane i; laneSums() then forms, for t < count,
// rows[t * lanes + i] = sum over k of c[k] * in[(t * step + k) * lanes + i],
// each sum from 0.0 in increasing k with every product rounded before it is
// added. in is best aligned to lanes * sizeof(double) bytes.
std::uint32_t laneCount(KernelLevel level);
void interleave(KernelLevel level, const double* in, std::size_t stride, std::size_t rows,
                double* out);
void laneSums(KernelLevel level, const double* c, std::uint32_t tapCount, std::uint32_t step,
              const double* in, std::uint32_t count, double* rows);

// out[i] = in[i] / divisor for i < count, with the bits of the division
// operator whatever the level; out may be in.
void divide(KernelLevel level, const double* in, std::size_t count, double divisor, double* out);

} // namespace detail
} // namespace Tonvera

#endif
