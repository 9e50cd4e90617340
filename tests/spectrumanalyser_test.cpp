/*
 * Tests whole-frame chromagram analysis of mono buffers at 4410 Hz with a 16384-sample FFT. It
 * covers hop counts, rejection of non-mono input and of a rate too low for the analysis
 * frequencies, and each hop checked exactly against a chroma vector computed directly. It also
 * checks which band wins for a pure tone, and that a frame holding an infinity is refused.
 * Analysis keeps its factories and FFT across the runs made within one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tonvera/audiodata.h>
#include <tonvera/chromagram.h>
#include <tonvera/chromatransform.h>
#include <tonvera/chromatransformfactory.h>
#include "expect.h"
#include <tonvera/fftadapter.h>
#include "signals.h"
#include <tonvera/spectrumanalyser.h>
#include <tonvera/temporalwindowfactory.h>

using namespace Tonvera;

namespace {

struct Analysis {
  ChromaTransformFactory transforms;
  TemporalWindowFactory windows;
  FftAdapter fft{16384};
  std::unique_ptr<Chromagram> run(AudioData& audio, std::uint32_t rate = 4410) {
    const SpectrumAnalyser analyser(rate, &transforms, &windows);
    return analyser.chromagramOfWholeFrames(audio, &fft);
  }
};

AudioData monoOf(const std::vector<double>& values, std::uint32_t rate = 4410) {
  return testing_signals::audioOf(values, rate);
}

} // namespace

TEST(SpectrumAnalyser, OneHopPerWholeFrame) {
  Analysis analysis;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {16383, 0}, {16384, 1}, {20479, 1}, {20480, 2}, {16384 + 4096 * 5 + 17, 6}};
  for (const auto& c : cases) {
    AudioData zeros = monoOf(std::vector<double>(c.first, 0.0));
    const auto chromagram = analysis.run(zeros);
    EXPECT_EQ(chromagram->getHops(), c.second) << c.first;
    for (std::uint32_t h = 0; h < chromagram->getHops(); ++h)
      for (std::uint32_t b = 0; b < 72; ++b) EXPECT_EQ(chromagram->getMagnitude(h, b), 0.0);
    // Analysis must leave the buffer's length as it was.
    EXPECT_EQ(zeros.getSampleCount(), c.first);
  }
}

TEST(SpectrumAnalyser, RefusesAudioThatIsNotMono) {
  Analysis analysis;
  for (std::uint32_t channels : {0u, 2u}) {
    AudioData audio;
    // With 0 the buffer keeps its default channel count, which is expected to be refused too.
    if (channels) audio.setChannels(channels);
    audio.addToSampleCount(100);
    EXPECT_EQ(thrownMessage([&] { analysis.run(audio); }), "Audio must be monophonic to be analysed");
  }
  // The same factories are accepted at 4410 Hz but refused at 3000, whose Nyquist frequency is
  // 1500 Hz.
  EXPECT_EQ(thrownMessage([&] { SpectrumAnalyser a(3000, &analysis.transforms, &analysis.windows); }),
            "Analysis frequencies over Nyquist");
}

TEST(SpectrumAnalyser, HopHoldsTheWindowedFrameAtItsOffset) {
  // Every hop equals the chroma vector of its own frame, computed the plain way.
  Analysis analysis;
  const std::vector<double> input = testing_signals::randomSamples(16384 + 4096 * 2 + 100, 3);
  AudioData audio = monoOf(input);
  const auto chromagram = analysis.run(audio);
  ASSERT_EQ(chromagram->getHops(), 3u);
  EXPECT_EQ(audio.getSampleCount(), input.size());

  const ChromaTransform* transform = analysis.transforms.getChromaTransform(4410);
  const std::vector<double>& window = *analysis.windows.getTemporalWindow(16384);
  FftAdapter plain(16384);
  for (std::uint32_t h = 0; h < 3; ++h) {
    // Frame h starts at h * 4096 and is multiplied sample by sample by the 16384-point window.
    for (std::uint32_t k = 0; k < 16384; ++k) plain.setInput(k, input[h * 4096 + k] * window[k]);
    plain.execute();
    const std::vector<double> chroma = transform->chromaVector(&plain);
    // Exact equality: the analyser must match this computation bit for bit, not just closely.
    for (std::uint32_t b = 0; b < 72; ++b) EXPECT_EQ(chromagram->getMagnitude(h, b), chroma[b]);
  }
}

TEST(SpectrumAnalyser, SinusoidAtABandCentreWinsItsHop) {
  Analysis analysis;
  std::vector<double> tone(16384 + 4096);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * testing_signals::PI * 440.0 * static_cast<double>(i) / 4410.0);
  AudioData audio = monoOf(tone);
  const auto chromagram = analysis.run(audio);
  for (std::uint32_t h = 0; h < chromagram->getHops(); ++h) {
    std::uint32_t best = 0;
    for (std::uint32_t b = 1; b < 72; ++b)
      if (chromagram->getMagnitude(h, b) > chromagram->getMagnitude(h, best)) best = b;
    // With 72 bands, a 440 Hz tone is expected to peak in band 45 in every hop.
    EXPECT_EQ(best, 45u);
  }
}

// Two channels at the largest double average to an infinity, the one way a
// buffer comes to hold a sample that no window can make finite. Wherever it
// stands: at either end of a frame, and in each of the vectors the windowing
// takes a turn at a time.
TEST(SpectrumAnalyser, RefusesAFrameWithAnInfinity) {
  Analysis analysis;
  const double largest = std::numeric_limits<double>::max();
  for (std::uint32_t at : {0u, 1u, 5u, 9u, 13u, 17u, 26u, 8192u, 16383u, 20479u}) {
    AudioData audio;
    audio.setChannels(2);
    audio.setFrameRate(4410);
    audio.addToSampleCount(2 * 20480);
    // Each channel alone is finite; only the averaging in reduceToMono makes the sample infinite.
    audio.setSample(2 * at, largest);
    audio.setSample(2 * at + 1, largest);
    audio.reduceToMono();
    ASSERT_TRUE(std::isinf(audio.getSample(at)));
    EXPECT_EQ(thrownMessage([&] { analysis.run(audio); }), "Cannot set sample to NaN") << at;
  }
}
