// Checks the filter's fast division against the division operator for every
// finite float, as the tool's input can hold, and the divisor of the filter
// designed for each given frame rate (default: 8000, 22050, 44100, 48000).
// Prints one line per rate and level; exits 1 on the first mismatch.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filterkernel.h"
#include <tonvera/lowpassfilterfactory.h>
#include <tonvera/lowpassfilter.h>

namespace {

using Tonvera::detail::KernelLevel;

bool sweep(double divisor, KernelLevel level) {
  constexpr std::size_t CHUNK = 1 << 16;
  std::vector<double> in(CHUNK), fast(CHUNK);
  // Finite floats of both signs: bit patterns 0 to 0x7f7fffff, with and
  // without the sign bit.
  constexpr std::uint64_t FINITE = 0x7f800000ull;
  for (std::uint64_t start = 0; start < 2 * FINITE; start += CHUNK) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, 2 * FINITE - start));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = start + i;
      const std::uint32_t bits = static_cast<std::uint32_t>(k < FINITE ? k : (k - FINITE) | 0x80000000u);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      in[i] = value;
    }
    Tonvera::detail::divide(level, in.data(), n, divisor, fast.data());
    for (std::size_t i = 0; i < n; ++i) {
      const double plain = in[i] / divisor;
      if (std::memcmp(&plain, &fast[i], sizeof plain) != 0) {
        std::printf("mismatch: %.17g / %.17g = %.17g, fast %.17g\n", in[i], divisor, plain, fast[i]);
        return false;
      }
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> rates;
  for (int i = 1; i < argc; ++i) rates.push_back(static_cast<std::uint32_t>(std::atoi(argv[i])));
  if (rates.empty()) rates = {8000, 22050, 44100, 48000};
  Tonvera::LowPassFilterFactory factory;
  const struct { KernelLevel level; const char* name; } levels[] = {
      {KernelLevel::Generic, "generic"}, {KernelLevel::Avx2, "avx2"}, {KernelLevel::Avx512, "avx512"}};
  for (const std::uint32_t rate : rates) {
    const std::vector<double>& c =
        *factory.getLowPassFilter(160, rate, 1975.5332050245 * 1.012, 2048)->getCoefficients();
    double divisor = 0.0;
    for (const double v : c) divisor += v;
    for (const auto& l : levels) {
      if (!Tonvera::detail::kernelLevelSupported(l.level)) continue;
      const bool ok = sweep(divisor, l.level);
      std::printf("%u Hz, divisor %.17g, %s: %s\n", rate, divisor, l.name, ok ? "all equal" : "MISMATCH");
      if (!ok) return 1;
    }
  }
  return 0;
}
