/*
 * Tests a low-pass FIR filter's design, in-place filtering, fused filtering and decimation,
 * streaming decimator and caching factory, all against plain reference arithmetic. Design
 * parameters (order, frame rate, corner, FFT size) give a LowPassFilterPrivate with coefficients,
 * tap count, group delay and coefficient sum, and a LowPassFilter filters mono AudioData through a
 * Workspace whose delay line it allocates once and then reuses. Each fast path must match the
 * plain loops bit for bit, both through the public calls and at every detail::KernelLevel the
 * machine supports. The lower-level kernels (division, transposes, lane sums, finite test) are
 * checked one by one. A StreamingDecimator is driven as begin, any number of add calls, then end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "expect.h"
#include <tonvera/lowpassfilter.h>
#include <tonvera/lowpassfilterfactory.h>
#include "lowpassfilterprivate.h"
#include "plainfilter.h"
#include "signals.h"
#include <tonvera/workspace.h>

using namespace Tonvera;

namespace {

// All the audio here is one channel; the rate defaults to 16000, which the worked examples rely
// on.
AudioData mono(const std::vector<double>& values, std::uint32_t rate = 16000) {
  return testing_signals::audioOf(values, rate);
}

using testing_signals::samplesOf;

// The bit patterns, so that a zero's sign counts too.
std::vector<std::uint64_t> bitsOf(const std::vector<double>& values) {
  // Comparing these integers instead of the doubles tells 0.0 from -0.0 and compares NaNs by their
  // bits.
  std::vector<std::uint64_t> bits(values.size());
  // The empty case is skipped because an empty vector's data() may be null, and memcpy with a null
  // pointer is undefined even for a zero size.
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
  // ASSERT stops the test on a size mismatch, so the loop below never reads past the shorter
  // vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

} // namespace

// Order 4 gives 5 taps (order + 1) and a group delay of 2 (order / 2), and the coefficients are
// symmetric about the centre tap.
TEST(LowPassFilter, WorkedExampleDesign) {
  const LowPassFilterPrivate design(4, 16000, 2000, 16);
  EXPECT_EQ(design.groupDelay, 2u);
  EXPECT_EQ(design.tapCount, 5u);
  expectNear(design.coefficients, {0.0482843, 0.575366, 1.25, 0.575366, 0.0482843}, 5e-7);
  EXPECT_NEAR(design.coefficientSum, 2.497301, 5e-7);
  // Exact equality, not nearness: the stored sum must be the left-to-right sum over the
  // coefficients, the same order the plain references use.
  EXPECT_EQ(design.coefficientSum,
            std::accumulate(design.coefficients.begin(), design.coefficients.end(), 0.0));
  const LowPassFilter filter(4, 16000, 2000, 16);
  EXPECT_EQ(*filter.getCoefficients(), design.coefficients);
}

TEST(LowPassFilter, WorkedExampleFiltering) {
  const LowPassFilter filter(4, 16000, 2000, 16);
  Workspace workspace;

  // The impulse sits at the group delay, so each output is one coefficient over the sum, e.g. 1.25
  // / 2.497301 = 0.500540 and 0.0482843 / 2.497301 = 0.0193346.
  AudioData impulse = mono({0, 0, 1, 0, 0});
  filter.filter(impulse, workspace, 1);
  expectNear(samplesOf(impulse), {0.0193346, 0.230395, 0.500540, 0.230395, 0.0193346}, 5e-7);
  ASSERT_TRUE(workspace.filterDelayLine);
  // The delay line holds one value per tap.
  EXPECT_EQ(workspace.filterDelayLine->size(), 5u);
  const std::vector<double>* line = workspace.filterDelayLine.get();

  // The same workspace is passed again, so the delay line made above must be reused rather than
  // grown or replaced.
  AudioData ones = mono(std::vector<double>(9, 1.0));
  filter.filter(ones, workspace, 1);
  // At the edges the taps past the ends read zero: output 0 loses the two leading taps, giving
  // (1.25 + 0.575366 + 0.0482843) / 2.497301 = 0.750270, and output 1 loses one, giving 2.449017 /
  // 2.497301 = 0.980665.
  expectNear(samplesOf(ones), {0.750270, 0.980665, 1, 1, 1, 1, 1, 0.980665, 0.750270}, 5e-7);

  AudioData everyOther = mono(std::vector<double>(9, 1.0));
  // With factor 2 only the even positions are filtered. Position 8 reads positions 6 to 10, and 9
  // and 10 lie past the end, so it mirrors position 0 at 0.750270.
  filter.filter(everyOther, workspace, 2);
  const std::vector<double> out = samplesOf(everyOther);
  expectNear({out[0], out[2], out[4], out[6], out[8]}, {0.750270, 1, 1, 1, 0.750270}, 5e-7);
  // The odd positions keep their input value exactly.
  for (std::size_t i : {1, 3, 5, 7}) EXPECT_EQ(out[i], 1.0);
  EXPECT_EQ(workspace.filterDelayLine.get(), line); // reused, never replaced
  // Filtering changes neither the frame rate nor the channel count.
  EXPECT_EQ(everyOther.getFrameRate(), 16000u);
  EXPECT_EQ(everyOther.getChannels(), 1u);
}

// Each case pins which check fires first. Order 515 is odd and also above 2048 / 4, and it reports
// oddness. Order 514 is even but above 512, and 512 itself passes, so the bound is inclusive.
TEST(LowPassFilter, DesignChecksInOrder) {
  struct Case {
    std::uint32_t order, rate;
    double corner;
    std::uint32_t fftSize;
    const char* message;
  };
  const Case cases[] = {
      {161, 44100, 2000, 2048, "LPF order must be an even number"},
      {515, 44100, 2000, 2048, "LPF order must be an even number"},
      {514, 44100, 2000, 2048, "LPF order must be <= FFT frame size / 4"},
      {512, 44100, 2000, 2048, "<nothing thrown>"},
      {160, 44100, 0.0, 2048, "Cannot set sample to NaN"},
      // A NaN corner puts no bin in the pass band.
      {160, 44100, std::numeric_limits<double>::quiet_NaN(), 2048, "LPF coefficients must not sum to 0"},
      {0, 44100, 2000, 2048, "LPF order must be > 0"},
      {160, 0, 2000, 2048, "LPF frame rate must be > 0"},
      {4, 16000, 2000, 17, "LPF FFT frame size must be an even number"},
      {160, 44100, -5.0, 2048, "LPF coefficients must not sum to 0"},
  };
  // thrownMessage gives the thrown message, or "<nothing thrown>" when the call returns. The order
  // and corner printed with a failure name the case.
  for (const Case& c : cases)
    EXPECT_EQ(thrownMessage([&] { LowPassFilter f(c.order, c.rate, c.corner, c.fftSize); }), c.message)
        << c.order << " " << c.corner;
}

// Refused audio must come back unchanged and the workspace untouched, so the channel check runs
// before any delay line is allocated or any sample is written.
TEST(LowPassFilter, RefusesMultichannelAudioUntouched) {
  const LowPassFilter filter(160, 44100, 1999.2396034847939, 2048);
  Workspace workspace;
  AudioData stereo = mono({1, 2, 3, 4});
  stereo.setChannels(2);
  EXPECT_EQ(thrownMessage([&] { filter.filter(stereo, workspace, 1); }), "Monophonic audio only");
  EXPECT_EQ(samplesOf(stereo), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(workspace.filterDelayLine);
  AudioData one = mono({1});
  // A factor of 0 is refused even for valid mono audio.
  EXPECT_EQ(thrownMessage([&] { filter.filter(one, workspace, 0); }), "Decimation factor must be > 0");
}

// Three samples are fewer than the group delay of 80, so every output reads mostly zeros past both
// ends.
TEST(LowPassFilter, EmptyAndShortAudio) {
  const LowPassFilterPrivate design(160, 44100, 1999.2396034847939, 2048);
  const LowPassFilter filter(160, 44100, 1999.2396034847939, 2048);
  Workspace workspace;
  AudioData empty = mono({});
  // Empty audio still allocates the delay line, sized 161, one per tap of order 160.
  filter.filter(empty, workspace, 1);
  EXPECT_EQ(empty.getSampleCount(), 0u);
  ASSERT_TRUE(workspace.filterDelayLine);
  EXPECT_EQ(workspace.filterDelayLine->size(), 161u);

  AudioData three = mono({0.5, -0.25, 1.0});
  // The reference below must equal the output exactly: each input is divided by the coefficient
  // sum first, then the products are added tap by tap from 0.0.
  filter.filter(three, workspace, 1);
  const std::vector<double> c = design.coefficients;
  const double in[] = {0.5, -0.25, 1.0};
  for (int j = 0; j < 3; ++j) {
    double y = 0.0;
    for (int k = 0; k < 161; ++k) {
      // Tap k reads the sample k - 80 places from output j, 80 being the group delay. For j = 0
      // only taps 80 to 82 reach a real sample.
      const int m = j - 80 + k;
      y += c[static_cast<std::size_t>(k)] * ((m >= 0 && m < 3) ? in[m] / design.coefficientSum : 0.0);
    }
    EXPECT_EQ(three.getSample(static_cast<std::uint32_t>(j)), y) << j;
  }
}

// The fast filter must give the delay line's numbers bit for bit.
TEST(LowPassFilter, MatchesThePlainDelayLineOnRandomAudio) {
  const double corner = 1975.5332050245 * 1.012;
  // Every common frame rate, each giving its own coefficients for the same corner.
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u}) {
    const LowPassFilterPrivate design(160, rate, corner, 2048);
    const LowPassFilter filter(160, rate, corner, 2048);
    for (std::uint32_t factor = 1; factor <= 11; ++factor) {
      // The lengths straddle the group delay (79, 80, 81) and the tap count (161), and include
      // long odd lengths. The seed mixes rate, factor and length, so each case gets fresh input.
      for (std::uint32_t length : {0u, 1u, 79u, 80u, 81u, 161u, 1000u, 10240u + 7, 33331u}) {
        const std::vector<double> input =
            testing_signals::randomSamples(length, rate + factor * 131 + length);
        AudioData plain = mono(input, rate);
        // plainFilter is the reference: a delay line over the same coefficients and sum at the
        // same decimation factor.
        plainFilter(plain, design.coefficients, design.coefficientSum, factor);
        const std::vector<double> expected = samplesOf(plain);
        AudioData fast = mono(input, rate);
        // A fresh workspace for each input, then shared by the level-by-level runs below, so a
        // reused delay line must not change their results.
        Workspace workspace;
        filter.filter(fast, workspace, factor);
        ASSERT_EQ(samplesOf(fast), expected) << rate << " F=" << factor << " n=" << length;
        // Every instruction-set build of the inner loop this machine can run.
        for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
          // Levels the CPU cannot run are skipped, so on a smaller machine the wider kernels go
          // untested.
          if (!detail::kernelLevelSupported(level)) continue;
          AudioData audio = mono(input, rate);
          // The design's own filter takes the level explicitly, bypassing whatever level
          // LowPassFilter would choose.
          design.filter(audio, workspace, factor, level);
          ASSERT_EQ(samplesOf(audio), expected) << rate << " F=" << factor << " n=" << length
                                                << " level=" << static_cast<int>(level);
        }
      }
    }
  }
}

// The inputs are divided by the coefficient sum without the division
// instruction; the quotients must still be the operator's, bit for bit,
// including the sign of zero and the lanes outside the fast range.
TEST(LowPassFilter, FastDivisionHasTheOperatorsBits) {
  // A fixed seed keeps every failing case reproducible.
  std::mt19937_64 generator(7);
  // A random value of magnitude mantissa × 2^exponent with mantissa in [1, 2) and a random sign.
  // With exponent -1074 the result is subnormal or rounds to zero.
  auto anyDouble = [&generator](int lowestExponent, int highestExponent) {
    std::uniform_int_distribution<int> exponent(lowestExponent, highestExponent);
    const double mantissa = std::uniform_real_distribution<double>(1.0, 2.0)(generator);
    const double value = std::ldexp(mantissa, exponent(generator));
    return generator() % 2 ? -value : value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Divisors of both signs: exact powers of two on each side of 2^±60, values just below 2 and
  // just above 1, and the extremes down to the smallest subnormal.
  std::vector<double> divisors = {1.0, -1.0, 3.0, 0.1, 11.043891972686961, 12.020550428153243,
                                  std::nextafter(2.0, 0.0), std::nextafter(1.0, 2.0), 0x1p-60,
                                  0x1p60, 0x1p-61, 0x1p61, 1e-300, 1e300, 5e-324};
  for (int i = 0; i < 40; ++i) divisors.push_back(anyDouble(-70, 70));
  std::vector<double> dividends = {0.0, -0.0, 1.0, -1.0, 0x1p-900, -0x1p-900, 0x1p900, -0x1p900,
                                   std::nextafter(0x1p-900, 0.0), std::nextafter(0x1p900, inf),
                                   5e-324, -5e-324, 2.2e-308, 1.7e308, -1.7e308, inf, -inf,
                                   std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::denorm_min()};
  // One dividend in four spans the whole double exponent range, reaching subnormals and values
  // near overflow. The rest stay between 2^-160 and 2^131.
  for (int i = 0; i < 20000; ++i) dividends.push_back(anyDouble(i % 4 == 0 ? -1074 : -160, i % 4 == 0 ? 1023 : 130));
  // Floats, widened on the way in: every finite float, the smallest
  // subnormals and the largest included, and the non-finite ones.
  const float finf = std::numeric_limits<float>::infinity();
  std::vector<float> floats = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                               finf, -finf, std::numeric_limits<float>::quiet_NaN()};
  // Random 32-bit patterns cover every float class, NaNs with arbitrary payloads included.
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(generator());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    floats.push_back(f);
  }
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    for (const double divisor : divisors) {
      // Odd lengths and offsets reach the scalar tails too.
      for (std::size_t offset : {0u, 3u}) {
        // Offset 3 starts the input off any vector boundary and shortens it by 3, so the kernel's
        // scalar head and tail both run.
        const std::size_t n = dividends.size() - offset;
        std::vector<double> quotients(n);
        detail::divide(level, dividends.data() + offset, n, divisor, quotients.data());
        for (std::size_t i = 0; i < n; ++i) {
          const double expected = dividends[offset + i] / divisor;
          // memcmp compares bits, so a quotient with the wrong zero sign fails where == would
          // pass, and NaN quotients must carry exactly the NaN bits the division operator gives.
          ASSERT_EQ(std::memcmp(&quotients[i], &expected, sizeof expected), 0)
              << dividends[offset + i] << " / " << divisor << " level=" << static_cast<int>(level);
        }
      }
      for (std::size_t offset : {0u, 3u}) {
        const std::size_t n = floats.size() - offset;
        std::vector<double> quotients(n);
        detail::divide(level, floats.data() + offset, n, divisor, quotients.data());
        for (std::size_t i = 0; i < n; ++i) {
          const double expected = static_cast<double>(floats[offset + i]) / divisor;
          ASSERT_EQ(std::memcmp(&quotients[i], &expected, sizeof expected), 0)
              << floats[offset + i] << "f / " << divisor << " level=" << static_cast<int>(level);
        }
      }
    }
  }
}

// Floats divided as they are interleaved: every quotient has the division
// operator's bits and lands where the plain transpose puts it, for every
// class of float (zeros of both signs, subnormals, the extremes, infinities
// and NaNs with and without payloads) in every lane and row, and divisors of
// both signs inside and outside the fast range.
TEST(LowPassFilter, InterleavedQuotientsHaveTheOperatorsBits) {
  // Reinterprets a 32-bit pattern as a float without conversion.
  auto floatOf = [](std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  const std::vector<float> special = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.1f, std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(), floatOf(0x00400001u), floatOf(0x807fffffu),
      std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), floatOf(0xffc12345u), floatOf(0x7f800001u)};
  const double divisors[] = {1.0, -1.0, 3.0, 11.043891972686961, 12.020550428153243, -0.7,
                             0x1p60, 0x1p-61, -0x1p61, 1e-300, 5e-324};
  std::mt19937 generator(11);
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    // One column of input per lane: the kernel turns lanes × rows of input into rows of lanes.
    const std::size_t lanes = detail::laneCount(level);
    for (std::size_t rows : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 171u, 2217u}) {
      // Three spare floats at the end of each lane's column make the stride differ from the row
      // count, so a kernel that assumed they were equal would read the wrong floats.
      const std::size_t stride = rows + 3;
      // Every third float a special one, the rest any bits at all.
      std::vector<float> in(lanes * stride);
      // Position j of the whole buffer is lane j / stride, row j % stride, so the special values
      // land in varying lanes and rows.
      for (std::size_t j = 0; j < in.size(); ++j)
        in[j] = j % 3 == 0 ? special[(j / 3) % special.size()] : floatOf(static_cast<std::uint32_t>(generator()));
      for (const double divisor : divisors) {
        // One slot past the last row is prefilled with -1.0 so that an overrun shows.
        std::vector<double> out(rows * lanes + 1, -1.0);
        detail::interleaveQuotients(level, in.data(), stride, rows, divisor, out.data());
        // A guard past the last row: the stores must stop before it.
        EXPECT_EQ(out.back(), -1.0) << rows;
        for (std::size_t r = 0; r < rows; ++r)
          for (std::size_t i = 0; i < lanes; ++i) {
            // Row r, lane i of the output is the i-th lane's r-th float over the divisor: a
            // transpose from lane-major input to row-major output.
            const double expected = static_cast<double>(in[i * stride + r]) / divisor;
            ASSERT_EQ(std::memcmp(&out[r * lanes + i], &expected, sizeof expected), 0)
                << in[i * stride + r] << "f / " << divisor << " row=" << r << " lane=" << i
                << " level=" << static_cast<int>(level);
          }
      }
    }
  }
}

// The transposes in registers must lay out exactly what the plain loop
// does, for row counts that leave every remainder of a vector's width.
TEST(LowPassFilter, InterleaveMatchesThePlainTranspose) {
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    const std::size_t lanes = detail::laneCount(level);
    // The row counts sit on, one below and one above multiples of 4, 8 and 16, and include large
    // odd counts, so every remainder of each lane width is exercised.
    for (std::size_t rows : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 171u, 4263u}) {
      // Extra 0 has the columns packed end to end; extra 5 leaves a gap after each.
      for (std::size_t extra : {0u, 5u}) {
        const std::size_t stride = rows + extra;
        const std::vector<double> in = testing_signals::randomSamples(lanes * stride, static_cast<unsigned>(rows * 7 + extra));
        std::vector<double> expected(rows * lanes), out(rows * lanes + 1, -1.0);
        for (std::size_t r = 0; r < rows; ++r)
          for (std::size_t i = 0; i < lanes; ++i) expected[r * lanes + i] = in[i * stride + r];
        // A guard past the last row: the stores must stop before it.
        detail::interleave(level, in.data(), stride, rows, out.data());
        EXPECT_EQ(out.back(), -1.0) << rows;
        // The guard is dropped after its check so that the comparison covers only the rows * lanes
        // results.
        out.pop_back();
        ASSERT_EQ(out, expected) << "rows=" << rows << " stride=" << stride
                                 << " level=" << static_cast<int>(level);
      }
    }
  }
}

// The lane sums' rows come back lane after lane, each lane's outputs in
// order, for every remainder of a vector's width, with a guard past the end.
TEST(LowPassFilter, DeinterleaveMatchesThePlainTranspose) {
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    const std::size_t lanes = detail::laneCount(level);
    // Run lengths around multiples of the vector widths, plus one large odd run.
    for (std::size_t run : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 373u, 4096u}) {
      const std::vector<double> rows = testing_signals::randomSamples(run * lanes, static_cast<unsigned>(run + 3));
      std::vector<double> expected(run * lanes), out(run * lanes + 1, -1.0);
      for (std::size_t i = 0; i < lanes; ++i)
        for (std::size_t t = 0; t < run; ++t) expected[i * run + t] = rows[t * lanes + i];
      detail::deinterleave(level, rows.data(), run, out.data());
      EXPECT_EQ(out.back(), -1.0) << run;
      out.pop_back();
      ASSERT_EQ(out, expected) << "run=" << run << " level=" << static_cast<int>(level);
    }
  }
}

// Each lane sum is the plain one: from 0.0, tap after tap in order, every
// product rounded before it is added. Tap counts odd and even, row counts
// around every grouping of rows, with zeros of both signs among the inputs,
// and a guard past the last row.
TEST(LowPassFilter, LaneSumsMatchThePlainSums) {
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    const std::size_t lanes = detail::laneCount(level);
    // Tap counts 1 to 5 cover odd and even counts below any unrolling; 160 and 161 are the real
    // even and odd cases.
    for (std::uint32_t taps : {1u, 2u, 3u, 4u, 5u, 160u, 161u}) {
      // Step 11 makes each output start 11 samples after the last, as in decimation, and step 1
      // makes them overlap.
      for (std::uint32_t step : {1u, 11u}) {
        for (std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 12u, 13u, 17u, 40u}) {
          std::vector<double> taken = testing_signals::randomSamples(taps, taps * 3 + step);
          // The input is interleaved: sample p of lane i sits at p * lanes + i, and there are
          // enough samples for the last output, which ends at (count - 1) * step + taps - 1.
          std::vector<double> in = testing_signals::randomSamples(
              (static_cast<std::size_t>(count) * step + taps) * lanes, taps + step * 17 + count);
          // Every seventh input becomes a zero, negative at odd positions. Since the sum starts
          // from +0.0, a kernel that started from -0.0 or dropped a zero-signed product would
          // differ in bitsOf below.
          for (std::size_t j = 0; j < in.size(); j += 7) in[j] = j % 2 ? -0.0 : 0.0;
          // The kernel takes the coefficients in the form spreadCoefficients prepares for this
          // level; the reference uses the taps as given.
          const std::vector<double> c = detail::spreadCoefficients(level, taken);
          std::vector<double> expected(static_cast<std::size_t>(count) * lanes);
          for (std::size_t t = 0; t < count; ++t)
            for (std::size_t i = 0; i < lanes; ++i) {
              double sum = 0.0;
              for (std::size_t k = 0; k < taps; ++k) {
                // Output t of lane i reads taps k from sample t * step + k of that lane. For step
                // 11 and t = 2 that is samples 22 to 22 + taps - 1.
                const double product = taken[k] * in[(t * step + k) * lanes + i];
                sum += product;
              }
              expected[t * lanes + i] = sum;
            }
          std::vector<double> rows(expected.size() + 1, -1.0);
          detail::Prefetch ahead;
          // The prefetcher is told the whole input range; laneSums receives it alongside the data.
          ahead.add(in.data(), in.size());
          detail::laneSums(level, c.data(), taps, step, in.data(), count, rows.data(), ahead);
          EXPECT_EQ(rows.back(), -1.0);
          rows.pop_back();
          // bitsOf makes the comparison exact down to the sign of each zero.
          ASSERT_EQ(bitsOf(rows), bitsOf(expected)) << "taps=" << taps << " step=" << step << " count=" << count
                                                    << " level=" << static_cast<int>(level);
        }
      }
    }
  }
}

// The test for non-numbers must find one wherever it stands in a block,
// whatever its kind and sign, and nothing in a block of finite floats of
// every class.
TEST(LowPassFilter, FiniteTestFindsEveryNonNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> finite = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max()};
  // Two NaN bit patterns of opposite sign besides the library's, so that detection cannot rest on
  // one particular NaN.
  std::uint32_t nanBits = 0x7fc00001u, negativeNanBits = 0xffbfffffu;
  float nan, negativeNan;
  std::memcpy(&nan, &nanBits, sizeof nan);
  std::memcpy(&negativeNan, &negativeNanBits, sizeof negativeNan);
  for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512}) {
    if (!detail::kernelLevelSupported(level)) continue;
    // Lengths around 32, plus one short and one long, so the non-number can sit in a full block or
    // in the tail.
    for (std::size_t length : {1u, 31u, 32u, 33u, 100u}) {
      std::vector<float> block(length);
      // The finite classes repeat cyclically to fill the block, so every class appears in each
      // lane position.
      for (std::size_t i = 0; i < length; ++i) block[i] = finite[i % finite.size()];
      EXPECT_TRUE(detail::allFinite(level, block.data(), length)) << length;
      for (std::size_t at = 0; at < length; ++at)
        for (const float bad : {inf, -inf, nan, negativeNan}) {
          std::vector<float> spoilt = block;
          spoilt[at] = bad;
          EXPECT_FALSE(detail::allFinite(level, spoilt.data(), length))
              << bad << " at " << at << " of " << length << " level=" << static_cast<int>(level);
        }
    }
    // An empty range has nothing non-finite, even with a null pointer.
    EXPECT_TRUE(detail::allFinite(level, nullptr, 0));
  }
}

TEST(LowPassFilter, FilterAndDecimateEqualsFilterThenDownsample) {
  const double corner = 1975.5332050245 * 1.012;
  for (std::uint32_t rate : {8000u, 44100u, 48000u}) {
    const LowPassFilter filter(160, rate, corner, 2048);
    for (std::uint32_t factor = 1; factor <= 11; ++factor) {
      // Lengths just below, at and just above multiples of the factors, and long odd ones.
      for (std::uint32_t length : {0u, 1u, 9u, 10u, 11u, 4097u, 30001u}) {
        const std::vector<double> input = testing_signals::randomSamples(length, rate * factor + length);
        AudioData twoSteps = mono(input, rate);
        AudioData fused = mono(input, rate);
        Workspace a, b;
        filter.filter(twoSteps, a, factor);
        // The two-step reference: filter at the decimation factor, then downsample by the same
        // factor.
        twoSteps.downsample(factor, true);
        filter.filterAndDecimate(fused, b, factor);
        ASSERT_EQ(samplesOf(fused), samplesOf(twoSteps)) << rate << " F=" << factor << " n=" << length;
        // The fused call also sets the decimated frame rate.
        EXPECT_EQ(fused.getFrameRate(), twoSteps.getFrameRate());
        EXPECT_EQ(fused.getChannels(), 1u);
        ASSERT_TRUE(b.filterDelayLine);
        // Onto the end of a buffer that already holds samples, and of one
        // without a format, which adopts the decimated one.
        const AudioData source = mono(input, rate);
        // Held audio is already at the decimated rate, so the append it implies is accepted.
        AudioData held = mono({0.5, -0.25}, twoSteps.getFrameRate());
        AudioData expected = held;
        expected.append(twoSteps);
        AudioData formatless;
        // Workspace b is reused from the fused call above; the delay line must carry no state
        // between calls.
        filter.filterAndDecimate(source, b, factor, held);
        // A default-constructed destination has no format and adopts the decimated rate and
        // channel count.
        filter.filterAndDecimate(source, b, factor, formatless);
        ASSERT_EQ(samplesOf(held), samplesOf(expected)) << rate << " F=" << factor << " n=" << length;
        ASSERT_EQ(samplesOf(formatless), samplesOf(twoSteps));
        EXPECT_EQ(formatless.getFrameRate(), twoSteps.getFrameRate());
        EXPECT_EQ(samplesOf(source), input);
      }
    }
  }
  const LowPassFilter filter(4, 16000, 2000, 16);
  Workspace w;
  // At rate 3 a factor of 4 gives 3 / 4 = 0 in integer division, which is refused before any
  // sample changes.
  AudioData slow = mono({1, 2, 3}, 3);
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(slow, w, 4); }), "New frame rate must be > 0");
  EXPECT_EQ(samplesOf(slow), (std::vector<double>{1, 2, 3}));
  AudioData stereo = mono({1, 2});
  stereo.setChannels(2);
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(stereo, w, 2); }), "Monophonic audio only");

  // Onto another buffer: every test before the destination changes.
  AudioData destination = mono({7}, 8000);
  const AudioData eight = mono({1, 2, 3, 4, 5, 6, 7, 8}, 16000);
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(stereo, w, 2, destination); }), "Monophonic audio only");
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(slow, w, 4, destination); }), "New frame rate must be > 0");
  // Factor 4 would give 4000, not the destination's 8000, so the append check refuses it.
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(eight, w, 4, destination); }),
            "Cannot append audio data with a different frame rate");
  AudioData twoChannels = mono({7, 7}, 8000);
  twoChannels.setChannels(2);
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(eight, w, 2, twoChannels); }),
            "Cannot append audio data with a different number of channels");
  // None of the refused calls touched either destination.
  EXPECT_EQ(samplesOf(destination), (std::vector<double>{7}));
  EXPECT_EQ(samplesOf(twoChannels), (std::vector<double>{7, 7}));
  // 16000 / 2 = 8000 matches, so the decimated samples follow the existing 7.
  filter.filterAndDecimate(eight, w, 2, destination);
  AudioData decimated = eight;
  filter.filterAndDecimate(decimated, w, 2);
  AudioData expected = mono({7}, 8000);
  expected.append(decimated);
  EXPECT_EQ(samplesOf(destination), samplesOf(expected));
  // A buffer filtered onto its own end reads all of itself first.
  AudioData self = eight;
  EXPECT_EQ(thrownMessage([&] { filter.filterAndDecimate(self, w, 2, self); }),
            "Cannot append audio data with a different frame rate");
  EXPECT_EQ(samplesOf(self), samplesOf(eight));
  // With factor 1 the rate stays 16000. The whole buffer must be read before the append, so the
  // result is the original eight samples followed by their filtered copy.
  filter.filterAndDecimate(self, w, 1, self);
  AudioData twice = eight;
  AudioData filtered = eight;
  filter.filter(filtered, w, 1);
  twice.append(filtered);
  EXPECT_EQ(samplesOf(self), samplesOf(twice));
}

// The streaming decimator against the block filtered whole, at every kernel
// level the machine has, with the block's samples arriving in pieces of
// several sizes (one sample, fewer than a step, more than a slice) and the
// block ending on and off the decimation grid.
TEST(StreamingDecimator, MatchesTheBlockFilteredWhole) {
  const double corner = 1975.5332050245 * 1.012;
  std::vector<detail::KernelLevel> levels = {detail::KernelLevel::Generic};
  for (detail::KernelLevel level : {detail::KernelLevel::Avx2, detail::KernelLevel::Avx512})
    if (detail::kernelLevelSupported(level)) levels.push_back(level);
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    const LowPassFilter filter(160, rate, corner, 2048);
    for (std::uint32_t factor : {1u, 2u, 5u, 10u, 11u, 97u}) {
      for (std::uint32_t length : {0u, 1u, 10u, 80u, 161u, 4099u, 40001u}) {
        const std::vector<double> input = testing_signals::randomSamples(length, rate + factor * 7 + length);
        // Only whole steps are filtered: with length 4099 and factor 10, kept is 4090 and the last
        // 9 samples are handed back by end.
        const std::uint32_t kept = length - length % factor;
        AudioData block = mono(std::vector<double>(input.begin(), input.begin() + kept), rate);
        Workspace w;
        filter.filterAndDecimate(block, w, factor);
        const std::vector<double> expected = samplesOf(block);
        const std::vector<double> left(input.begin() + kept, input.end());
        for (detail::KernelLevel level : levels) {
          for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{20000}, std::size_t{50000}}) {
            // One sample at a time is too slow for the longest inputs, so those lengths skip it.
            if (piece == 1 && length > 4099) continue;
            StreamingDecimator decimator(filter, factor, level);
            // trimmed starts non-empty; it must equal left after end, so end replaces its
            // contents, while outputs are only appended to and are cleared here by hand.
            std::vector<double> outputs, trimmed{42.0};
            // A block before the measured one leaves nothing behind.
            decimator.begin();
            decimator.add(input.data(), std::min<std::size_t>(length, 300), outputs);
            decimator.end(outputs, trimmed);
            outputs.clear();
            decimator.begin();
            for (std::size_t at = 0; at < length; at += piece)
              decimator.add(input.data() + at, std::min<std::size_t>(piece, length - at), outputs);
            decimator.end(outputs, trimmed);
            ASSERT_EQ(outputs, expected) << rate << " F=" << factor << " n=" << length << " piece=" << piece;
            ASSERT_EQ(trimmed, left);
          }
        }
        // Floats, with a second block beside the first that starts one
        // sample, or all but a step, earlier.
        std::vector<float> floats(input.begin(), input.end());
        const std::vector<double> wide(floats.begin(), floats.end());
        AudioData shortBlock = mono(std::vector<double>(wide.begin(), wide.begin() + kept), rate);
        filter.filterAndDecimate(shortBlock, w, factor);
        std::vector<std::uint32_t> earliers;
        // The second block starts 1 sample earlier or factor - 1 samples earlier, both below a
        // step; factor 1 has neither, and factor 2 has only 1.
        if (factor > 1) earliers.push_back(1);
        if (factor > 2) earliers.push_back(factor - 1);
        for (std::uint32_t earlier : earliers) {
          std::vector<double> prefix;
          // Prefix values 0.75, 0.5, 0.25, ... give the second block known leading samples.
          for (std::uint32_t i = 0; i < earlier; ++i) prefix.push_back(0.75 - 0.25 * i);
          std::vector<double> longer = prefix;
          longer.insert(longer.end(), wide.begin(), wide.end());
          // The second block is longer, so its leftover count past the last whole step can differ
          // from the first's.
          const std::size_t longLeft = longer.size() % factor;
          AudioData longBlock = mono(std::vector<double>(longer.begin(), longer.end() - static_cast<std::ptrdiff_t>(longLeft)), rate);
          filter.filterAndDecimate(longBlock, w, factor);
          for (detail::KernelLevel level : levels) {
            StreamingDecimator pair(filter, factor, level);
            std::vector<double> firstOutputs, secondOutputs, firstLeft, secondLeft;
            // After a block of its own, as the feed's decimator goes on.
            pair.begin();
            pair.add(floats.data(), std::min<std::size_t>(length, 300), firstOutputs);
            pair.end(firstOutputs, firstLeft);
            firstOutputs.clear();
            // begin with samples starts both blocks at once; each add then feeds the first block's
            // outputs and the second's, and end trims both.
            pair.begin(prefix.data(), prefix.size());
            for (std::size_t at = 0; at < length; at += 5000)
              pair.add(floats.data() + at, std::min<std::size_t>(5000, length - at), firstOutputs, &secondOutputs);
            pair.end(firstOutputs, firstLeft, &secondOutputs, &secondLeft);
            ASSERT_EQ(firstOutputs, samplesOf(shortBlock)) << rate << " F=" << factor << " n=" << length;
            ASSERT_EQ(secondOutputs, samplesOf(longBlock)) << rate << " F=" << factor << " n=" << length << " earlier=" << earlier;
            ASSERT_EQ(firstLeft, std::vector<double>(wide.begin() + kept, wide.end()));
            ASSERT_EQ(secondLeft, std::vector<double>(longer.end() - static_cast<std::ptrdiff_t>(longLeft), longer.end()));
          }
        }
      }
    }
  }
  const LowPassFilter filter(160, 8000, corner, 2048);
  // A factor of 0 is refused at construction.
  EXPECT_EQ(thrownMessage([&] { StreamingDecimator(filter, 0, detail::KernelLevel::Generic); }),
            "Decimation factor must be > 0");
  StreamingDecimator decimator(filter, 4, detail::KernelLevel::Generic);
  const double earlier[4] = {1, 2, 3, 4};
  // With factor 4 an earlier start of 4 samples is a whole step and refused. Passing 0 samples is
  // refused too, so a single block must use begin() without arguments.
  EXPECT_EQ(thrownMessage([&] { decimator.begin(earlier, 4); }), "A second block must start less than a step earlier");
  EXPECT_EQ(thrownMessage([&] { decimator.begin(earlier, 0); }), "A second block must start less than a step earlier");
}

// The decimator keeps a block's samples as floats while they are floats,
// doubles included when they are floats widened, and divides them into
// doubles at the first that is not: wherever that sample comes (the first
// piece, a piece after outputs were summed, the last samples, never), in
// pieces of every size (one sample, fewer than a step, up to a slice, more
// than a slice), and with a second block beside the first, the outputs are
// the plain sums over the block's quotients, bit for bit; so are those of
// floats holding infinities and NaNs, where every output a NaN reaches is a
// NaN.
TEST(StreamingDecimator, FloatsAndDoublesInOneBlockGiveThePlainSums) {
  const double corner = 1975.5332050245 * 1.012;
  const LowPassFilter filter(160, 48000, corner, 2048);
  const std::vector<double>& coefficients = *filter.getCoefficients();
  double divisor = 0.0;
  // The divisor is summed in coefficient order, as the design's own sum is.
  for (const double c : coefficients) divisor += c;
  const std::uint32_t factor = 11;
  // (161 - 1) / 2 = 80 for order 160.
  const std::int64_t groupDelay = static_cast<std::int64_t>(coefficients.size() - 1) / 2;
  // The block's outputs: its samples divided, silence beyond its whole steps.
  auto plainOutputs = [&](const std::vector<double>& samples) {
    // Samples beyond the last whole step are outside the block and count as silence for the
    // outputs near its end.
    const std::int64_t kept = static_cast<std::int64_t>(samples.size() - samples.size() % factor);
    std::vector<double> outputs;
    for (std::int64_t j = 0; j < kept; j += factor) {
      double y = 0.0;
      for (std::size_t k = 0; k < coefficients.size(); ++k) {
        // Output j reads samples j - 80 to j + 80, each divided by the divisor before the product,
        // as the filter does.
        const std::int64_t at = j - groupDelay + static_cast<std::int64_t>(k);
        const double x = at >= 0 && at < kept ? samples[static_cast<std::size_t>(at)] / divisor : 0.0;
        y += coefficients[k] * x;
      }
      outputs.push_back(y);
    }
    return outputs;
  };
  auto expectSameNumbers = [](const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // A NaN output only has to be a NaN, of any sign or payload; every other output must match
      // bit for bit.
      if (std::isnan(expected[i])) {
        ASSERT_TRUE(std::isnan(actual[i])) << i;
      } else {
        ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0) << i << ": " << actual[i] << " " << expected[i];
      }
    }
  };
  const std::size_t length = 40001;
  const std::vector<double> random = testing_signals::randomSamples(length, 23);
  // Rounding to float and widening back gives doubles that hold float values exactly.
  const std::vector<float> floats(random.begin(), random.end());
  const std::vector<double> widened(floats.begin(), floats.end());
  std::vector<double> nonFinite = widened;
  // An infinity, a NaN and a negative infinity at separate places, so that each reaches its own
  // set of outputs.
  nonFinite[5000] = std::numeric_limits<double>::infinity();
  nonFinite[20001] = std::numeric_limits<double>::quiet_NaN();
  nonFinite[30000] = -std::numeric_limits<double>::infinity();
  const double prefix[3] = {0.75, -0.5, 0.25};
  std::vector<detail::KernelLevel> levels = {detail::KernelLevel::Generic};
  for (detail::KernelLevel level : {detail::KernelLevel::Avx2, detail::KernelLevel::Avx512})
    if (detail::kernelLevelSupported(level)) levels.push_back(level);
  struct Case {
    std::size_t otherAt; // where a sample that is no float comes; length: nowhere
    bool nonFinite;
    bool asFloats;
  };
  // otherAt equal to length means every sample stays a float value. asFloats feeds float pointers,
  // otherwise the doubles are fed. The cases place the first non-float sample at the start,
  // second, middle and second-to-last position, and never.
  const Case cases[] = {{0, false, false},     {1, false, false},      {17000, false, false},
                        {39999, false, false}, {length, false, false}, {length, false, true},
                        {length, true, true},  {length, true, false},  {25000, true, false}};
  for (const Case& c : cases) {
    std::vector<double> input = c.nonFinite ? nonFinite : widened;
    // The neighbouring double of a float value is not a float value, so this one sample forces the
    // switch from floats to doubles.
    if (c.otherAt < length) input[c.otherAt] = std::nextafter(input[c.otherAt], 2.0);
    const std::vector<float> asFloats(input.begin(), input.end());
    std::vector<double> longer(prefix, prefix + 3);
    longer.insert(longer.end(), input.begin(), input.end());
    const std::vector<double> expected = plainOutputs(input);
    // The second block's reference is the same plain sum over the three prefix samples followed by
    // the input.
    const std::vector<double> secondExpected = plainOutputs(longer);
    for (detail::KernelLevel level : levels) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{7000}, std::size_t{50000}})
      for (bool second : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "at=" << c.otherAt << " nonFinite=" << c.nonFinite << " floats="
                                          << c.asFloats << " level=" << static_cast<int>(level)
                                          << " piece=" << piece << " second=" << second);
        StreamingDecimator decimator(filter, factor, level);
        std::vector<double> outputs, secondOutputs, trimmed, secondTrimmed;
        // The three prefix samples make the second block start three samples before the first,
        // below the step of 11.
        if (second) decimator.begin(prefix, 3);
        else decimator.begin();
        for (std::size_t at = 0; at < length; at += piece) {
          const std::size_t n = std::min<std::size_t>(piece, length - at);
          if (c.asFloats) decimator.add(asFloats.data() + at, n, outputs, second ? &secondOutputs : nullptr);
          else decimator.add(input.data() + at, n, outputs, second ? &secondOutputs : nullptr);
        }
        decimator.end(outputs, trimmed, second ? &secondOutputs : nullptr, second ? &secondTrimmed : nullptr);
        expectSameNumbers(outputs, expected);
        if (second) expectSameNumbers(secondOutputs, secondExpected);
      }
    }
  }
}

// Outputs written straight into audio, into one buffer or two at once, are
// the outputs appended to vectors, for the block and for a second block
// beside it; audio without a format takes the decimated rate, and audio at
// another rate refuses them as an append does.
TEST(StreamingDecimator, WritesIntoAudioWhatItAppendsToVectors) {
  const double corner = 1975.5332050245 * 1.012;
  const LowPassFilter filter(160, 48000, corner, 2048);
  const std::uint32_t factor = 11;
  // 48000 / 11 = 4363 in integer division, the rate a formatless destination must adopt.
  const std::uint32_t rate = 48000 / factor;
  const std::vector<double> input = testing_signals::randomSamples(40001, 11);
  const std::vector<float> floats(input.begin(), input.end());
  // Ten samples is factor - 1, the earliest a second block may start.
  const double earlier[10] = {0.5, -0.25, 0.125, 0.75, -0.5, 0.25, -0.125, 1.0, -1.0, 0.0625};
  std::vector<detail::KernelLevel> levels = {detail::KernelLevel::Generic};
  for (detail::KernelLevel level : {detail::KernelLevel::Avx2, detail::KernelLevel::Avx512})
    if (detail::kernelLevelSupported(level)) levels.push_back(level);
  for (detail::KernelLevel level : levels) {
    // No second block, one starting a sample earlier, one all but a step earlier.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{10}}) {
      // The vector-fed run is the reference for the audio-fed run below at the same level, count
      // and pieces.
      StreamingDecimator byVector(filter, factor, level);
      std::vector<double> outputs, second, trimmed, secondTrimmed;
      if (count > 0) byVector.begin(earlier, count);
      else byVector.begin();
      for (std::size_t at = 0; at < floats.size(); at += 20000)
        byVector.add(floats.data() + at, std::min<std::size_t>(20000, floats.size() - at), outputs,
                     count > 0 ? &second : nullptr);
      byVector.end(outputs, trimmed, count > 0 ? &second : nullptr, count > 0 ? &secondTrimmed : nullptr);

      StreamingDecimator byAudio(filter, factor, level);
      AudioData audio, mirror, other;
      // Outputs go into audio and also into mirror; both start without a format.
      DecimatorOutput into(audio, rate, &mirror);
      DecimatorOutput otherInto(other, rate);
      std::vector<double> audioTrimmed, otherTrimmed;
      if (count > 0) byAudio.begin(earlier, count);
      else byAudio.begin();
      for (std::size_t at = 0; at < floats.size(); at += 20000)
        byAudio.add(floats.data() + at, std::min<std::size_t>(20000, floats.size() - at), into,
                    count > 0 ? &otherInto : nullptr);
      byAudio.end(into, audioTrimmed, count > 0 ? &otherInto : nullptr, count > 0 ? &otherTrimmed : nullptr);
      // The audio and its mirror receive the same samples the vector did, in the same order.
      ASSERT_EQ(samplesOf(audio), outputs);
      ASSERT_EQ(samplesOf(mirror), outputs);
      EXPECT_EQ(audio.getFrameRate(), rate);
      EXPECT_EQ(audioTrimmed, trimmed);
      if (count > 0) {
        ASSERT_EQ(samplesOf(other), second);
        EXPECT_EQ(otherTrimmed, secondTrimmed);
      }
    }
  }
  StreamingDecimator decimator(filter, factor, detail::KernelLevel::Generic);
  // Audio already holding samples at 8000 cannot take outputs at 4363.
  AudioData elsewhere = mono({1.0, 2.0}, 8000);
  DecimatorOutput into(elsewhere, rate);
  decimator.begin();
  // 4000 samples are enough to produce outputs, so the append is attempted inside add and refused
  // with the append's message.
  EXPECT_EQ(thrownMessage([&] { decimator.add(input.data(), 4000, into); }),
            "Cannot append audio data with a different frame rate");
}

TEST(LowPassFilterFactory, MatchesAllFourKeysExactly) {
  LowPassFilterFactory factory;
  const double corner = 1975.5332050245 * 1.012;
  // The first request designs a filter and keeps it; the same four values then return the same
  // pointer.
  const LowPassFilter* a = factory.getLowPassFilter(160, 44100, corner, 2048);
  EXPECT_EQ(factory.getLowPassFilter(160, 44100, corner, 2048), a);
  EXPECT_EQ(factory.getEntryCount(), 1u);
  // Each request differs from the first in one key alone, the corner by a single double step, and
  // each yields its own entry.
  const LowPassFilter* others[] = {
      factory.getLowPassFilter(158, 44100, corner, 2048),
      factory.getLowPassFilter(160, 48000, corner, 2048),
      factory.getLowPassFilter(160, 44100, std::nextafter(corner, 0.0), 2048),
      factory.getLowPassFilter(160, 44100, corner, 4096),
  };
  for (const LowPassFilter* other : others) EXPECT_NE(other, a);
  EXPECT_EQ(factory.getEntryCount(), 5u);
  EXPECT_EQ(factory.getLowPassFilter(160, 44100, corner, 2048), a);

  // A design that throws leaves no entry behind, so the count stays at 5.
  EXPECT_EQ(thrownMessage([&] { factory.getLowPassFilter(161, 44100, corner, 2048); }),
            "LPF order must be an even number");
  EXPECT_EQ(factory.getEntryCount(), 5u);
  // A NaN corner never matches, so it is designed (and fails) each time.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two requests in a row both throw, and neither adds an entry.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(thrownMessage([&] { factory.getLowPassFilter(160, 44100, nan, 2048); }),
              "LPF coefficients must not sum to 0");
  EXPECT_EQ(factory.getEntryCount(), 5u);
}
