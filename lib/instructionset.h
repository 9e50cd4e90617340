#ifndef TONVERA_INSTRUCTIONSET_H
#define TONVERA_INSTRUCTIONSET_H

// Internal: which vector build of a hot loop to run. Every unit with such
// builds includes this header itself and asks bestKernelLevel(), so the
// choice is made in one place and no unit depends on another's includes.

#include <cstdint>

// Builds for wider instruction sets exist where the compiler can make them
// per function (a target attribute on an ordinary function, picked at run
// time, never through the loader's resolvers); elsewhere every level runs the
// plain build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TONVERA_MULTI_TARGET 1
#endif

// Marks a function as the build for an instruction set; without per-function
// builds it is one more plain build, which pickBuild never chooses.
#ifdef TONVERA_MULTI_TARGET
#define TONVERA_TARGET(isa) __attribute__((target(isa)))
#else
#define TONVERA_TARGET(isa)
#endif

namespace Tonvera {
namespace detail {

enum class KernelLevel { Generic, Avx2, Avx512 };

// Whether this build has the level and this machine runs it.
bool kernelLevelSupported(KernelLevel level);
// The widest supported level, tested once per process.
KernelLevel bestKernelLevel();

// The function of the three builds made for a level; a level the build or
// the machine lacks gets the plain build.
template <typename F> F pickBuild(KernelLevel level, F generic, F avx2, F avx512) {
#ifdef TONVERA_MULTI_TARGET
  if (level == KernelLevel::Avx512 && kernelLevelSupported(level)) return avx512;
  if (level == KernelLevel::Avx2 && kernelLevelSupported(level)) return avx2;
#endif
  (void)level;
  (void)avx2;
  (void)avx512;
  return generic;
}

} // namespace detail
} // namespace Tonvera

#endif
