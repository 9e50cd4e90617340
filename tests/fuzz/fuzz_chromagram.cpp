// Differential fuzzing of Chromagram against a plain model of rows.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <tonvera/chromagram.h>
#include <tonvera/exception.h>
#include "fuzzinput.h"

using Tonvera::Chromagram;

namespace {

using Rows = std::vector<std::vector<double>>;

// Mirrors getMagnitude with a fixed 72 bands. The thrown text is built by boundsMessage so
// outcomeOf can compare it word for word with the class's message; hop 5 on 3 rows gives "Cannot
// get magnitude of out-of-bounds hop (5/3)".
double modelGet(const Rows& r, std::uint32_t hop, std::uint32_t band) {
  if (hop >= r.size()) throw ModelFailure{boundsMessage("Cannot get magnitude of out-of-bounds hop (", hop, r.size())};
  if (band >= 72) throw ModelFailure{boundsMessage("Cannot get magnitude of out-of-bounds band (", band, 72)};
  return r[hop][band];
}

void modelSet(Rows& r, std::uint32_t hop, std::uint32_t band, double v) {
  if (hop >= r.size()) throw ModelFailure{boundsMessage("Cannot set magnitude of out-of-bounds hop (", hop, r.size())};
  if (band >= 72) throw ModelFailure{boundsMessage("Cannot set magnitude of out-of-bounds band (", band, 72)};
  // Infinities are refused as well as NaN, under the same message. This check comes after the
  // bounds checks, so a bad index is reported before a bad value.
  if (!std::isfinite(v)) throw ModelFailure{"Cannot set magnitude to NaN"};
  r[hop][band] = v;
}

// Each value is divided by the row count before it is added, so the result is a per-band mean.
// With zero rows the result is 72 zeros, not a division by zero.
std::vector<double> modelCollapse(const Rows& r) {
  std::vector<double> out(72, 0.0);
  if (r.empty()) return out;
  for (const auto& row : r)
    for (std::size_t b = 0; b < 72; ++b) out[b] += row[b] / static_cast<double>(r.size());
  return out;
}

// sameBits compares every magnitude bit for bit, so 0.0 and -0.0 count as different.
void compare(const Chromagram& c, const Rows& r) {
  FUZZ_CHECK(c.getHops() == r.size(), "hops");
  for (std::uint32_t h = 0; h < r.size(); ++h)
    for (std::uint32_t b = 0; b < 72; ++b) FUZZ_CHECK(sameBits(c.getMagnitude(h, b), r[h][b]), "magnitudes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // Each matrix starts with 0 to 4 hops, all set to zero.
  const std::uint32_t first = in.byte() % 5, second = in.byte() % 5;
  Chromagram matrices[2] = {Chromagram(first), Chromagram(second)};
  Rows models[2] = {Rows(first, std::vector<double>(72, 0.0)), Rows(second, std::vector<double>(72, 0.0))};
  int steps = 0;
  while (!in.empty() && steps++ < 300) {
    const std::uint8_t op = in.byte();
    // The low bit of op picks the matrix, and the remaining bits pick one of five operations.
    const int t = op & 1;
    Chromagram& c = matrices[t];
    Rows& r = models[t];
    std::string real, expected;
    switch ((op >> 1) % 5) {
    case 0: {
      // Most bands fall in 0..79, which reaches just past the 72 limit; otherwise any 32-bit value
      // is used.
      const std::uint32_t hop = in.count(), band = in.byte() < 200 ? in.byte() % 80 : in.u32();
      double x = 0, y = 0;
      real = outcomeOf([&] { x = c.getMagnitude(hop, band); });
      expected = outcomeOf([&] { y = modelGet(r, hop, band); });
      // Values are compared only when the real call returned. Thrown messages are compared after
      // the switch.
      if (real.empty()) FUZZ_CHECK(sameBits(x, y), "getMagnitude");
      break;
    }
    case 1: {
      const std::uint32_t hop = in.count(), band = in.byte() % 80;
      const double v = in.value();
      real = outcomeOf([&] { c.setMagnitude(hop, band, v); });
      expected = outcomeOf([&] { modelSet(r, hop, band, v); });
      break;
    }
    case 2: {
      const std::vector<double> x = c.collapseToOneHop(), y = modelCollapse(r);
      for (std::size_t b = 0; b < 72; ++b) FUZZ_CHECK(sameBits(x[b], y[b]), "collapseToOneHop");
      break;
    }
    case 3: {
      const int source = (in.byte() & 1) ? t : 1 - t;
      // The combined size is capped at 64 rows. The rows are copied into that first, so appending
      // a matrix to itself reads the rows as they were before the insertion.
      if (r.size() + models[source].size() > 64) break;
      const Rows that = models[source];
      c.append(matrices[source]);
      r.insert(r.end(), that.begin(), that.end());
      break;
    }
    case 4: {
      const Chromagram copy = c;
      compare(copy, r);
      break;
    }
    }
    if (real != expected) {
      std::fprintf(stderr, "op %d: real \"%s\", model \"%s\"\n", (op >> 1) % 5, real.c_str(), expected.c_str());
      FUZZ_CHECK(false, "the thrown message agrees with the model");
    }
    // The full state is checked after every step, even a failed call, so a refused set must leave
    // the matrix unchanged.
    compare(c, r);
  }
  return 0;
}
