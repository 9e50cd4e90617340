/*
 * Tests the 72-band layout and ChromaTransform. For one frame rate, a ChromaTransform holds a
 * kernel per band: a first FFT bin and a run of weights applied to the magnitudes from that bin
 * on. chromaVector sums each band's weighted magnitudes at any requested vector level. The factory
 * builds one transform per rate on demand and returns that same one for later requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include <tonvera/chromatransform.h>
#include <tonvera/chromatransformfactory.h>
#include <tonvera/constants.h>
#include "expect.h"
#include <tonvera/fftadapter.h>
#include "filterkernel.h"
#include "signals.h"

using namespace Tonvera;

TEST(BandLayout, Frequencies) {
  // Band 45 is 440 Hz, and neighbouring bands are a semitone, 2^(1/12), apart; the exact values
  // pin the rounding of the computed frequencies.
  EXPECT_EQ(getFrequencyOfBand(0), 32.7031956625748);
  EXPECT_EQ(getFrequencyOfBand(45), 440.000000000001);
  EXPECT_EQ(getFrequencyOfBand(71), getLastFrequency());
  EXPECT_EQ(getLastFrequency(), 1975.5332050245);
  for (std::uint32_t b = 0; b < 72; ++b)
    EXPECT_NEAR(getFrequencyOfBand(b), 440.0 * std::pow(2.0, (b - 45.0) / 12.0), 6e-15 * getFrequencyOfBand(b));
  // Indices are refused all the way up to the largest 32-bit value, and the message gives the
  // index against the 72 bands.
  EXPECT_EQ(thrownMessage([] { getFrequencyOfBand(72); }), "Cannot get frequency of out-of-bounds band index (72/72)");
  EXPECT_EQ(thrownMessage([] { getFrequencyOfBand(4294967295u); }),
            "Cannot get frequency of out-of-bounds band index (4294967295/72)");
}

TEST(ChromaTransform, AcceptsRatesBetweenNyquistAndResolutionLimits) {
  EXPECT_EQ(thrownMessage([] { ChromaTransform t(0); }), "Frame rate must be > 0");
  // Half of 3951 is 1975.5 Hz, which is below the last band frequency of 1975.533, so 3951 is
  // refused while 3952, with a Nyquist of 1976, passes. Each limit falls between adjacent integer
  // rates.
  EXPECT_EQ(thrownMessage([] { ChromaTransform t(3951); }), "Analysis frequencies over Nyquist");
  EXPECT_EQ(thrownMessage([] { ChromaTransform t(31861); }), "Insufficient low-end resolution");
  EXPECT_EQ(thrownMessage([] { ChromaTransform t(3952); }), "<nothing thrown>");
  EXPECT_EQ(thrownMessage([] { ChromaTransform t(31860); }), "<nothing thrown>");
}

TEST(ChromaTransform, KernelsAt4410Hz) {
  const ChromaTransform t(4410);
  // A 16384-point FFT at 4410 Hz has bins of about 0.269 Hz, so band 0 at 32.70 Hz falls near bin
  // 121.5. Its six weights cover bins 119 to 124 around that point.
  EXPECT_EQ(t.getBandFirstBin(0), 119u);
  const std::vector<double>& band0 = t.getBandKernel(0);
  const double expected[] = {0.504937, 5.337741, 10.524648, 10.516204, 5.321443, 0.498222};
  ASSERT_EQ(band0.size(), 6u);
  for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(band0[j], expected[j], 5e-7);
  EXPECT_EQ(t.getBandFirstBin(45), 1596u);
  EXPECT_EQ(t.getBandKernel(45).size(), 78u);
  EXPECT_EQ(t.getBandFirstBin(71), 7165u);
  EXPECT_EQ(t.getBandKernel(71).size(), 350u);
  std::size_t weights = 0;
  for (std::uint32_t b = 0; b < 72; ++b) {
    const std::vector<double>& k = t.getBandKernel(b);
    weights += k.size();
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), getFrequencyOfBand(b), 1e-12 * getFrequencyOfBand(b));
    // Windows of neighbouring bands share no bins.
    if (b > 0) {
      // Each band starts at or after the bin following the previous band's last weight.
      EXPECT_GE(t.getBandFirstBin(b), t.getBandFirstBin(b - 1) + t.getBandKernel(b - 1).size());
    }
  }
  // Higher bands span more bins, from 6 at band 0 to 350 at band 71, for 6124 weights in all.
  EXPECT_EQ(weights, 6124u);
}

TEST(ChromaTransform, KernelsAtOtherRates) {
  struct Case {
    std::uint32_t rate, band, first, last;
  };
  // Each case gives the rate, the band, and the first and last bin that band covers.
  const Case cases[] = {{8000, 0, 66, 68}, {8000, 71, 3950, 4142}, {3952, 71, 7996, 8384}};
  for (const Case& c : cases) {
    const ChromaTransform t(c.rate);
    EXPECT_EQ(t.getBandFirstBin(c.band), c.first) << c.rate;
    EXPECT_EQ(t.getBandFirstBin(c.band) + t.getBandKernel(c.band).size() - 1, c.last) << c.rate;
  }
  const ChromaTransform t8000(8000);
  std::size_t weights = 0;
  for (std::uint32_t b = 0; b < 72; ++b) weights += t8000.getBandKernel(b).size();
  EXPECT_EQ(weights, 3377u);

  // Some rates leave a low band without a whole bin; below 26122 Hz none do.
  const ChromaTransform t26122(26122);
  bool anyEmpty = false;
  for (std::uint32_t b = 0; b < 4; ++b) anyEmpty |= t26122.getBandKernel(b).empty();
  // At 26122 Hz at least one of the four lowest bands has no weights, while at 26121 Hz every band
  // has some.
  EXPECT_TRUE(anyEmpty);
  const ChromaTransform t26121(26121);
  for (std::uint32_t b = 0; b < 72; ++b) EXPECT_FALSE(t26121.getBandKernel(b).empty());
}

TEST(ChromaTransform, ChromaVector) {
  const ChromaTransform t(4410);
  FftAdapter fft(16384);
  for (std::uint32_t i = 0; i < 16384; ++i) fft.setInput(i, 0.0);
  fft.execute();
  EXPECT_EQ(t.chromaVector(&fft), std::vector<double>(72, 0.0));

  for (std::uint32_t i = 0; i < 16384; ++i)
    fft.setInput(i, std::sin(2.0 * testing_signals::PI * 440.0 * i / 4410.0));
  fft.execute();
  const std::vector<double> chroma = t.chromaVector(&fft);
  // A 440 Hz sine peaks in band 45, the 440 Hz band.
  EXPECT_EQ(std::max_element(chroma.begin(), chroma.end()) - chroma.begin(), 45);
  // The window is 1 - cos(2π·a/b); with 1.5 and 6.0 the argument is π/2.
  EXPECT_EQ(t.kernelWindow(1.5, 6.0), 1.0 - std::cos(1.5 * 6.283185307179586 / 6.0));
}

// The fast path reads the spectrum directly; it must give the numbers of the
// accessor-by-accessor sum: on random spectra at every rate, and on silence
// and on spectra whose squares underflow or overflow.
TEST(ChromaTransform, ChromaVectorMatchesThePlainSumOnRandomSpectra) {
  FftAdapter fft(16384);
  struct Case {
    std::uint32_t rate;
    double scale;
  };
  // The rates include 3952, the lowest accepted rate, and 26122, whose low bands lack bins. Scale
  // 0 is silence; 1e-160 and 1e-300 push squared magnitudes into or below the subnormal range, and
  // 1e155 and 1e300 push them past the largest double.
  const std::vector<Case> cases = {{3952, 1.0}, {4363, 1.0},    {4410, 1.0},     {6000, 1.0},
                                   {8000, 1.0}, {8693, 1.0},    {26122, 1.0},    {4363, 0.0},
                                   {4363, 1e-160}, {4363, 1e-300}, {4363, 1e155}, {4363, 1e300}};
  for (const Case& c : cases) {
    const std::uint32_t rate = c.rate;
    const ChromaTransform t(rate);
    const std::vector<double> x = testing_signals::randomSamples(16384, rate);
    for (std::uint32_t i = 0; i < 16384; ++i) fft.setInput(i, x[i] * c.scale);
    fft.execute();
    std::vector<double> plain(72);
    for (std::uint32_t b = 0; b < 72; ++b) {
      double sum = 0.0;
      for (std::size_t j = 0; j < t.getBandKernel(b).size(); ++j)
        sum += fft.getOutputMagnitude(t.getBandFirstBin(b) + static_cast<std::uint32_t>(j)) * t.getBandKernel(b)[j];
      plain[b] = sum;
    }
    // ASSERT_EQ on the vectors requires every double to match bit for bit, so any difference in
    // rounding fails.
    ASSERT_EQ(t.chromaVector(&fft), plain) << rate << " scale " << c.scale;
    // Every vector build the machine has, and the fallback for those it lacks.
    for (const auto level : {detail::KernelLevel::Generic, detail::KernelLevel::Avx2, detail::KernelLevel::Avx512})
      ASSERT_EQ(t.chromaVector(&fft, level), plain) << rate << " scale " << c.scale << " level " << static_cast<int>(level);
  }
}

TEST(ChromaTransformFactory, CachesByRateAndKeepsNothingOnFailure) {
  ChromaTransformFactory factory;
  const ChromaTransform* a = factory.getChromaTransform(4410);
  EXPECT_EQ(a->getFrameRate(), 4410u);
  // A second request for 4410 returns the same pointer, so each rate's transform is built once.
  EXPECT_EQ(factory.getChromaTransform(4410), a);
  EXPECT_NE(factory.getChromaTransform(8000), a);
  EXPECT_EQ(factory.getEntryCount(), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(thrownMessage([&] { factory.getChromaTransform(3000); }), "Analysis frequencies over Nyquist");
  EXPECT_EQ(factory.getEntryCount(), 2u);
  EXPECT_EQ(factory.getChromaTransform(4410), a);
}
