/*
 * Checks WindowFunction's Blackman and Hamming values at the ends, the middle and beyond the
 * window, its exact floating-point evaluation order, its Gaussian and its convolution, and checks
 * that TemporalWindowFactory builds one Blackman window per size and then returns the same stored
 * vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <tonvera/temporalwindowfactory.h>
#include <tonvera/windowfunction.h>

using namespace Tonvera;

TEST(WindowFunction, EndAndMiddleValues) {
  const WindowFunction w;
  for (std::int32_t n : {2, 7, 161, 16384}) {
    // The Blackman end value 0.42 - 0.5 + 0.08 rounds to -1.39e-17 rather than 0. The Hamming end
    // value 0.54 - 0.46 gives 0.08000000000000002. At n - 1 the cosine is not exactly 1, so only
    // nearness is checked.
    EXPECT_EQ(w.window(TEMPORAL_WINDOW_BLACKMAN, 0, n), -1.3877787807814457e-17);
    EXPECT_EQ(w.window(TEMPORAL_WINDOW_BLACKMAN, n - 1, n), -1.3877787807814457e-17);
    EXPECT_EQ(w.window(TEMPORAL_WINDOW_HAMMING, 0, n), 0.08000000000000002);
    EXPECT_NEAR(w.window(TEMPORAL_WINDOW_HAMMING, n - 1, n), 0.08, 1e-15);
  }
  for (std::int32_t n : {3, 7, 161}) {
    // For odd n the middle index puts the cosine at -1, so Blackman gives 0.42 + 0.5 + 0.08 and
    // Hamming gives 0.54 + 0.46, both 1.
    EXPECT_NEAR(w.window(TEMPORAL_WINDOW_BLACKMAN, (n - 1) / 2, n), 1.0, 1e-15);
    EXPECT_NEAR(w.window(TEMPORAL_WINDOW_HAMMING, (n - 1) / 2, n), 1.0, 1e-15);
  }
  EXPECT_EQ(w.window(static_cast<temporal_window_t>(2), 3, 10), w.window(TEMPORAL_WINDOW_HAMMING, 3, 10));
  // Outside 0..N-1 the formula continues periodically.
  EXPECT_NEAR(w.window(TEMPORAL_WINDOW_HAMMING, 10, 11), w.window(TEMPORAL_WINDOW_HAMMING, 0, 11), 1e-15);
}

TEST(WindowFunction, EvaluationOrder) {
  // 2 pi n is formed before the division, and the Blackman bracket before
  // its third term.
  const WindowFunction w;
  // The divisor 160 is N - 1 for N = 161; the constants are 2 pi and 4 pi, multiplied by n before
  // dividing.
  const double c1 = std::cos(6.283185307179586 * 5 / 160.0);
  const double c2 = std::cos(12.566370614359172 * 5 / 160.0);
  EXPECT_EQ(w.window(TEMPORAL_WINDOW_BLACKMAN, 5, 161), (0.42 - 0.5 * c1) + 0.08 * c2);
  EXPECT_EQ(w.window(TEMPORAL_WINDOW_HAMMING, 5, 161), 0.54 - 0.46 * c1);
}

TEST(WindowFunction, Gaussian) {
  const WindowFunction w;
  // The expected values fit exp(-(n - N/2)^2 / (2 sigma^2)) with N/2 rounded down. For example N =
  // 4 and n = 1 give a distance of 1, and with sigma 2 the result is exp(-1/8).
  EXPECT_EQ(w.gaussianWindow(2, 5, 1.0), 1.0);
  EXPECT_EQ(w.gaussianWindow(0, 5, 1.0), std::exp(-2.0));
  EXPECT_EQ(w.gaussianWindow(1, 4, 2.0), std::exp(-1.0 / 8.0));
}

TEST(WindowFunction, Convolve) {
  const WindowFunction w;
  // The output keeps the input's length with zeros beyond its edges and is divided by the kernel's
  // length; for example (3 + 3 + 3) / 3 = 3 in the middle. An empty kernel gives all zeros, and an
  // empty input gives an empty result.
  EXPECT_EQ(w.convolve({3, 3, 3}, {1, 1, 1}), (std::vector<double>{2, 3, 2}));
  const double a = 0.7, b = -1.3, k0 = 0.25, k1 = 3.0;
  EXPECT_EQ(w.convolve({a, b}, {k0, k1}), (std::vector<double>{a * k1 / 2, a * k0 / 2 + b * k1 / 2}));
  EXPECT_EQ(w.convolve({1, 2, 3}, {}), (std::vector<double>{0, 0, 0}));
  EXPECT_TRUE(w.convolve({}, {1, 2}).empty());
}

TEST(TemporalWindowFactory, BuildsEachSizeOnce) {
  TemporalWindowFactory factory;
  const std::vector<double>* window = factory.getTemporalWindow(16384);
  ASSERT_EQ(window->size(), 16384u);
  const WindowFunction w;
  for (std::int32_t n = 0; n < 16384; n += 97)
    EXPECT_EQ((*window)[static_cast<std::size_t>(n)], w.window(TEMPORAL_WINDOW_BLACKMAN, n, 16384));
  for (std::size_t n = 0; n < 16384; ++n) EXPECT_NEAR((*window)[n], (*window)[16383 - n], 1e-15);
  const auto peak = std::max_element(window->begin(), window->end()) - window->begin();
  // An even length has two middle samples, 8191 and 8192, with equal values, so either can be the
  // maximum.
  EXPECT_TRUE(peak == 8191 || peak == 8192);
  EXPECT_GT((*window)[8191], 0.99999998);
  EXPECT_NEAR((*window)[8191], (*window)[8192], 1e-15);

  // A repeated size returns the same pointer, and getEntryCount counts each distinct size once,
  // size 0 included.
  EXPECT_EQ(factory.getTemporalWindow(16384), window);
  const std::vector<double>* other = factory.getTemporalWindow(1024);
  EXPECT_NE(other, window);
  EXPECT_EQ(other->size(), 1024u);
  EXPECT_EQ(factory.getEntryCount(), 2u);
  const std::vector<double>* empty = factory.getTemporalWindow(0);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(factory.getTemporalWindow(0), empty);
  EXPECT_EQ(factory.getEntryCount(), 3u);
  EXPECT_EQ(factory.getTemporalWindow(16384), window);
}
