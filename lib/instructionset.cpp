/*
 * Decides which vector build of a hot loop may run: a level counts only when this build has
 * per-function targets and the processor reports its features.
 */
#include "instructionset.h"

namespace Tonvera {
namespace detail {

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
  // A function-local static, so the probe runs once on first call and every later caller reads the
  // same level.
  static const KernelLevel best = [] {
    if (kernelLevelSupported(KernelLevel::Avx512)) return KernelLevel::Avx512;
    if (kernelLevelSupported(KernelLevel::Avx2)) return KernelLevel::Avx2;
    return KernelLevel::Generic;
  }();
  return best;
}

} // namespace detail
} // namespace Tonvera
