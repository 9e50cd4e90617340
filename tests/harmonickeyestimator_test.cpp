// The harmonic estimator's parts and its robustness to everyday changes of
// the audio, on synthetic music.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <tonvera/downmixdecimator.h>
#include <tonvera/harmonickeyestimator.h>
#include <tonvera/keynotation.h>
#include <tonvera/pitchsalience.h>

#include "expect.h"

using namespace Tonvera;

namespace {

constexpr double PI = 3.14159265358979323846;

// A progression in E flat minor (i iv V i VI iv V i), piano-like notes with
// decaying harmonics and a bass line, at any rate and tuning (cents from
// A = 440 Hz).
std::vector<float> piece(std::uint32_t rate, double cents, double seconds = 16.0) {
  const int tonic = 63; // E flat
  const std::vector<std::vector<int>> chords = {
      {0, 3, 7, -12},   {5, 8, 12, -7}, {7, 11, 14, -5}, {0, 3, 7, -12},
      {8, 12, 15, -4}, {5, 8, 12, -7}, {7, 11, 14, -5}, {0, 3, 7, -12}};
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  const std::size_t part = n / chords.size();
  std::vector<float> out(n, 0.0f);
  const double scale = std::pow(2.0, cents / 1200.0);
  for (std::size_t c = 0; c < chords.size(); ++c) {
    for (const int step : chords[c]) {
      const double f = 440.0 * scale * std::pow(2.0, (tonic + step - 69) / 12.0);
      for (int h = 1; h <= 6 && f * h < rate / 2.0; ++h) {
        const double w = 2.0 * PI * f * h / rate;
        for (std::size_t i = 0; i < part; ++i) {
          const double decay = std::exp(-3.0 * static_cast<double>(i) / static_cast<double>(part));
          out[c * part + i] += static_cast<float>(0.08 / h * decay * std::sin(w * static_cast<double>(i)));
        }
      }
    }
  }
  return out;
}

musical_key_t keyOf(const std::vector<float>& samples, std::uint32_t rate, std::uint32_t channels = 1) {
  HarmonicKeyEstimator estimator(rate, channels);
  for (std::size_t at = 0; at < samples.size(); at += 10000)
    estimator.process(samples.data() + at, std::min<std::size_t>(10000, samples.size() - at));
  estimator.finish();
  return estimator.classifyStream().key;
}

double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Pink noise: white noise through a sum of first-order low-passes spaced an
// octave apart (a close fit to 1/f over the audible range).
std::vector<float> pinkNoise(std::size_t n, std::uint32_t rate, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> state(10, 0.0);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = white(random);
    double sum = 0.0;
    for (std::size_t k = 0; k < state.size(); ++k) {
      const double corner = 20.0 * std::pow(2.0, static_cast<double>(k));
      const double a = std::exp(-2.0 * PI * corner / rate);
      state[k] = a * state[k] + (1.0 - a) * x;
      sum += state[k] * std::sqrt(corner);
    }
    out[i] = static_cast<float>(sum);
  }
  return out;
}

} // namespace

TEST(HarmonicKeyEstimator, TheKeySurvivesEverydayChangesOfTheAudio) {
  const musical_key_t expected = findKey("E flat minor");
  const std::vector<float> original = piece(44100, 0.0);
  ASSERT_EQ(keyOf(original, 44100), expected);
  EXPECT_EQ(keyOf(piece(22050, 0.0), 22050), expected) << "22050 Hz";
  EXPECT_EQ(keyOf(piece(48000, 0.0), 48000), expected) << "48000 Hz";
  EXPECT_EQ(keyOf(piece(8000, 0.0), 8000), expected) << "8000 Hz";
  EXPECT_EQ(keyOf(piece(96000, 0.0, 8.0), 96000), expected) << "96000 Hz";
  EXPECT_EQ(keyOf(piece(44100, 40.0), 44100), expected) << "+40 cents";
  EXPECT_EQ(keyOf(piece(44100, -40.0), 44100), expected) << "-40 cents";
  std::vector<float> quiet = original;
  for (float& v : quiet) v *= 0.1f;
  EXPECT_EQ(keyOf(quiet, 44100), expected) << "-20 dB";
  std::vector<float> noisy = original;
  const std::vector<float> noise = pinkNoise(original.size(), 44100, 7);
  const double gain = 0.1 * rms(original) / rms(noise);
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += static_cast<float>(gain * noise[i]);
  EXPECT_EQ(keyOf(noisy, 44100), expected) << "pink noise at 20 dB";
  // Stereo with the piece in one channel and silence in the other.
  std::vector<float> stereo(2 * original.size(), 0.0f);
  for (std::size_t i = 0; i < original.size(); ++i) stereo[2 * i] = original[i];
  EXPECT_EQ(keyOf(stereo, 44100, 2), expected) << "one channel of two";
}

TEST(HarmonicKeyEstimator, TuningIsFoundAndSegmentsAddUpToTheWhole) {
  const std::uint32_t rate = 16000;
  for (const double cents : {-40.0, 0.0, 25.0}) {
    HarmonicKeyEstimator estimator(rate, 1);
    estimator.setSegmentFrames(4 * rate);
    const std::vector<float> samples = piece(rate, cents);
    estimator.process(samples.data(), samples.size());
    estimator.finish();
    EXPECT_NEAR(estimator.getWholeSalience().tuning(), cents / 100.0, 0.05) << cents;
    PitchSalience sum;
    FrameStatistics counted;
    std::size_t count = 0;
    for (const HarmonicKeyEstimator::Segment& s : estimator.takeFinishedSegments()) {
      EXPECT_EQ(s.index, count++);
      sum += s.salience;
      counted += s.statistics;
    }
    EXPECT_EQ(count, 4u);
    for (std::size_t i = 0; i < PitchSalience::BINS; ++i)
      EXPECT_NEAR(sum.getBins()[i], estimator.getWholeSalience().getBins()[i], 1e-9);
    // The gate reads the whole from the same frames as the segments.
    const FrameStatistics& whole = estimator.getWholeStatistics();
    EXPECT_EQ(counted.frames, whole.frames);
    EXPECT_EQ(counted.framesWithPeaks, whole.framesWithPeaks);
    EXPECT_NEAR(counted.meanSquares, whole.meanSquares, 1e-12 * whole.meanSquares);
    EXPECT_NEAR(counted.peakStrength, whole.peakStrength, 1e-9 * whole.peakStrength);
    EXPECT_NEAR(counted.continuity, whole.continuity, 1e-9 * whole.continuity);
    // 16 s at 16000 Hz, decimated by 2: a frame every 2048 samples from the
    // first, all of them of a sounding chord but the padded ends.
    EXPECT_EQ(whole.frames, 63u);
    EXPECT_GE(whole.framesWithPeaks, 60u);
  }
  EXPECT_EQ(thrownMessage([] { HarmonicKeyEstimator(44100, 0); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([] { HarmonicKeyEstimator(7999, 1); }), "Frame rate must be at least 8000 Hz");
}

// What the tonality gate reads, at its edges: an empty part, and one pure
// tone (one pitch class, one tuning) against the same tone a quarter tone
// off every other frame.
TEST(HarmonicKeyEstimator, TonalityFeaturesAtTheirEdges) {
  KeyScores none;
  const TonalityFeatures empty = HarmonicKeyEstimator::tonalityFeatures(PitchSalience(), FrameStatistics(), none);
  EXPECT_EQ(empty[0], 0.0);
  EXPECT_EQ(empty[1], 1.0);
  EXPECT_EQ(empty[2], 0.0);
  EXPECT_EQ(empty[3], 0.0);
  EXPECT_EQ(empty[4], clippedLogOdds(0.0));
  EXPECT_EQ(empty[5], 1.0);
  EXPECT_EQ(empty[6], 0.0);
  PitchSalience one, split;
  one.addPeak(440.0, 1.0, 1, 0.6);
  split.addPeak(440.0, 0.5, 1, 0.6);
  split.addPeak(440.0 * std::exp2(0.5 / 12), 0.5, 1, 0.6);
  FrameStatistics frames;
  frames.frames = 4;
  frames.framesWithPeaks = 1;
  frames.peakStrength = 2.5;
  frames.continuity = 0.75;
  KeyScores sure;
  sure.key = KEY_A_MAJOR;
  sure.scores[0] = 0.9;
  const TonalityFeatures tone = HarmonicKeyEstimator::tonalityFeatures(one, frames, sure);
  EXPECT_NEAR(tone[0], 1.0, 1e-12);
  EXPECT_NEAR(tone[1], 0.0, 1e-12);
  EXPECT_EQ(tone[2], 0.25);
  EXPECT_EQ(tone[3], 2.5);
  EXPECT_NEAR(tone[4], std::log(9.0), 1e-12);
  EXPECT_NEAR(tone[5], 0.0, 1e-12);
  EXPECT_EQ(tone[6], 0.75);
  // Half a semitone apart the offsets cancel: no tuning holds them.
  EXPECT_NEAR(HarmonicKeyEstimator::tonalityFeatures(split, frames, sure)[0], 0.0, 1e-9);
  EXPECT_EQ(clippedLogOdds(1.0), clippedLogOdds(1.0 - 1e-9));
  EXPECT_EQ(clippedLogOdds(-1.0), clippedLogOdds(1e-6));
}

TEST(PitchSalience, PeaksLandOnTheirPitchesAndTheirFundamentals) {
  PitchSalience s;
  s.addPeak(440.0, 1.0, 3, 0.5); // A4, and A3 (f/2) at 0.5, D3 (f/3) at 0.25
  const std::vector<double>& bins = s.getBins();
  auto at = [&](double pitch) { return bins[static_cast<std::size_t>(std::lround((pitch - 21.0) * 10))]; };
  EXPECT_NEAR(at(69.0), 1.0, 1e-9);
  EXPECT_NEAR(at(57.0), 0.5, 1e-9);
  EXPECT_NEAR(at(69.0 - 12.0 * std::log2(3.0)), 0.0, 0.25);
  EXPECT_NEAR(s.getTotal(), 1.75, 1e-9);
  const PitchSalience::Chroma chroma = s.fold(0.0, 60.0);
  EXPECT_NEAR(chroma.all[9], 1.5 / 1.75, 1e-9); // A
  EXPECT_NEAR(chroma.all[2], 0.25 / 1.75, 1e-9); // D
  EXPECT_NEAR(chroma.bass[9], 0.5 / 0.75, 1e-9);
  // Nothing for silence, out-of-range pitches or weights.
  PitchSalience empty;
  empty.addPeak(10.0, 1.0, 1, 0.5);
  empty.addPeak(440.0, 0.0, 1, 0.5);
  empty.addPeak(440.0, std::nan(""), 1, 0.5);
  EXPECT_EQ(empty.getTotal(), 0.0);
  EXPECT_EQ(empty.tuning(), 0.0);
  // A peak 30 cents sharp of A: tuning 0.3, still folded to A.
  PitchSalience sharp;
  sharp.addPeak(440.0 * std::pow(2.0, 0.3 / 12.0), 1.0, 1, 0.5);
  EXPECT_NEAR(sharp.tuning(), 0.3, 1e-9);
  EXPECT_NEAR(sharp.fold(sharp.tuning(), 0.0).all[9], 1.0, 1e-9);
}

TEST(DownmixDecimator, MixesFiltersAndDecimatesAsAStream) {
  const std::uint32_t rate = 44100, factor = 5, frames = 44100;
  // Left 300 Hz, right 6000 Hz: the mean keeps 300 Hz at half its amplitude
  // and removes 6000 Hz, above the new Nyquist frequency of 4410 Hz.
  std::vector<float> stereo(2 * frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    stereo[2 * i] = static_cast<float>(std::sin(2.0 * PI * 300.0 * i / rate));
    stereo[2 * i + 1] = static_cast<float>(std::sin(2.0 * PI * 6000.0 * i / rate));
  }
  DownmixDecimator once(2, factor);
  std::vector<double> out;
  once.process(stereo.data(), stereo.size(), out);
  once.flush(out);
  ASSERT_EQ(out.size(), (frames + factor - 1) / factor);
  double error = 0.0;
  for (std::size_t m = 100; m + 100 < out.size(); ++m)
    error = std::max(error, std::fabs(out[m] - 0.5 * std::sin(2.0 * PI * 300.0 * static_cast<double>(m * factor) / rate)));
  EXPECT_LT(error, 0.01);

  // The outputs in vectors are those of the plain definition, bit for bit.
  std::vector<double> mono(frames);
  for (std::uint32_t i = 0; i < frames; ++i)
    mono[i] = (static_cast<double>(stereo[2 * i]) + static_cast<double>(stereo[2 * i + 1])) * 0.5;
  EXPECT_EQ(once.plainOutputs(mono), out);
  for (const std::uint32_t f : {1u, 2u, 3u, 6u}) {
    DownmixDecimator other(1, f);
    std::vector<float> left(frames);
    for (std::uint32_t i = 0; i < frames; ++i) left[i] = stereo[2 * i];
    std::vector<double> got;
    other.process(left.data(), 1000, got);
    other.process(left.data() + 1000, frames - 1000, got);
    other.flush(got);
    EXPECT_EQ(other.plainOutputs(std::vector<double>(left.begin(), left.end())), got) << f;
  }

  for (const std::size_t block : {std::size_t{2}, std::size_t{998}, std::size_t{65536}}) {
    DownmixDecimator pieces(2, factor);
    std::vector<double> got;
    for (std::size_t at = 0; at < stereo.size(); at += block)
      pieces.process(stereo.data() + at, std::min(block, stereo.size() - at), got);
    pieces.flush(got);
    EXPECT_EQ(got, out) << block;
  }
  DownmixDecimator wrong(2, 1);
  EXPECT_EQ(thrownMessage([&] { wrong.process(stereo.data(), 3, out); }),
            "Sample count must be a whole number of frames");
  EXPECT_EQ(thrownMessage([] { DownmixDecimator(0, 1); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([] { DownmixDecimator(1, 0); }), "Decimation factor must be > 0");
}

TEST(HarmonicKeyEstimator, AModelLearnedUnderOtherSettingsIsRefused) {
  // Each setting moved alone: the comparison must see every one of them.
  const std::vector<std::pair<const char*, void (*)(HarmonicParameters&)>> moves = {
      {"frameSize", [](HarmonicParameters& p) { p.frameSize = 4096; }},
      {"hopSize", [](HarmonicParameters& p) { p.hopSize = 1024; }},
      {"lowestFrequency", [](HarmonicParameters& p) { p.lowestFrequency = 60.0; }},
      {"highestFrequency", [](HarmonicParameters& p) { p.highestFrequency = 3000.0; }},
      {"envelopeOctaves", [](HarmonicParameters& p) { p.envelopeOctaves = 0.5; }},
      {"peakRatio", [](HarmonicParameters& p) { p.peakRatio = std::nextafter(3.0, 4.0); }},
      {"floorDecibels", [](HarmonicParameters& p) { p.floorDecibels = 50.0; }},
      {"harmonics", [](HarmonicParameters& p) { p.harmonics = 3; }},
      {"decay", [](HarmonicParameters& p) { p.decay = 0.5; }},
      {"bassLimit", [](HarmonicParameters& p) { p.bassLimit = 52.0; }},
      {"edgeSeconds", [](HarmonicParameters& p) { p.edgeSeconds = 5.0; }},
      {"frameStrength", [](HarmonicParameters& p) { p.frameStrength = 0.0; }},
      {"quietDecibels", [](HarmonicParameters& p) { p.quietDecibels = 50.0; }},
  };
  for (const auto& move : moves) {
    HarmonicParameters other;
    move.second(other);
    EXPECT_EQ(thrownMessage([&] { HarmonicKeyEstimator(44100, 1, other); }),
              "Key model was learned under other harmonic settings")
        << move.first;
    // The same weights relabelled with the settings in use are taken (the
    // research tool scores its features so).
    HarmonicModel relabelled = harmonicModel();
    relabelled.settings = other;
    EXPECT_EQ(thrownMessage([&] { HarmonicKeyEstimator(44100, 1, other, relabelled); }), "<nothing thrown>")
        << move.first;
    EXPECT_EQ(thrownMessage([&] { HarmonicKeyEstimator(44100, 1, HarmonicParameters(), relabelled); }),
              "Key model was learned under other harmonic settings")
        << move.first;
  }
  HarmonicParameters other;
  other.decay = 0.5;
  EXPECT_EQ(thrownMessage([&] { HarmonicKeyEstimator(44100, 0, other); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([&] { HarmonicKeyEstimator(7999, 1, other); }), "Frame rate must be at least 8000 Hz");
}

TEST(HarmonicKeyEstimator, TheResearchHookSeesEachFramesPeaksAndItsWeightsCount) {
  const std::uint32_t rate = 16000;
  const std::vector<float> samples = piece(rate, 0.0, 8.0);
  auto whole = [&](std::function<void(std::vector<HarmonicKeyEstimator::Peak>&)> hook) {
    HarmonicKeyEstimator estimator(rate, 1);
    if (hook) estimator.setResearchPeakWeighting(std::move(hook));
    estimator.process(samples.data(), samples.size());
    estimator.finish();
    return estimator.getWholeSalience().getBins();
  };
  const std::vector<double> shipped = whole(nullptr);
  // The shipped weighting redone in the hook gives the same histogram to the
  // bit; the hook is handed the peaks as the estimator found them.
  std::size_t frames = 0;
  bool sound = true;
  const std::vector<double> redone = whole([&](std::vector<HarmonicKeyEstimator::Peak>& peaks) {
    ++frames;
    double total = 0.0, strength = 0.0;
    for (HarmonicKeyEstimator::Peak& p : peaks) {
      sound = sound && p.weight == std::sqrt(p.magnitude) && p.magnitude > 3.0 * p.envelope &&
              p.frequency > 45.0 && p.frequency < 3610.0;
      total += p.weight;
      strength += p.weight * std::log(p.magnitude / p.envelope);
    }
    double scale = 1.0 / total;
    const HarmonicParameters defaults;
    scale *= std::pow(strength / total - std::log(defaults.peakRatio), defaults.frameStrength);
    for (HarmonicKeyEstimator::Peak& p : peaks) p.weight *= scale;
  });
  EXPECT_TRUE(sound);
  EXPECT_GE(frames, 30u); // 8 s at 8000 Hz, a frame every 2048 samples
  EXPECT_EQ(redone, shipped);
  // Weights left unscaled are added as they are.
  const std::vector<double> unscaled = whole([](std::vector<HarmonicKeyEstimator::Peak>&) {});
  double shippedTotal = 0.0, unscaledTotal = 0.0;
  for (std::size_t i = 0; i < shipped.size(); ++i) {
    shippedTotal += shipped[i];
    unscaledTotal += unscaled[i];
  }
  EXPECT_GT(std::fabs(unscaledTotal - shippedTotal), 0.01 * shippedTotal);
}

TEST(HarmonicKeyEstimator, TheSpectrumHookChangesWhatPeaksAreFoundIn) {
  const std::uint32_t rate = 16000;
  const std::vector<float> samples = piece(rate, 0.0, 8.0);
  auto whole = [&](std::function<void(std::vector<double>&)> hook) {
    HarmonicKeyEstimator estimator(rate, 1);
    if (hook) estimator.setResearchSpectrum(std::move(hook));
    estimator.process(samples.data(), samples.size());
    estimator.finish();
    return estimator.getWholeSalience().getBins();
  };
  std::size_t bins = 0;
  EXPECT_EQ(whole([&](std::vector<double>& m) { bins = m.size(); }), whole(nullptr));
  EXPECT_EQ(bins, 8192u / 2 + 1);
  const std::vector<double> silenced = whole([](std::vector<double>& m) { std::fill(m.begin(), m.end(), 0.0); });
  EXPECT_EQ(std::count(silenced.begin(), silenced.end(), 0.0), static_cast<std::ptrdiff_t>(silenced.size()));
}

TEST(HarmonicKeyEstimator, FrameStrengthLetsClearFramesOutvoteMuddyOnes) {
  // 8 s of a clear A, then 8 s of an E under loud noise.
  const std::uint32_t rate = 16000;
  const std::size_t half = 8 * rate;
  std::vector<float> samples(2 * half);
  const std::vector<float> noise = pinkNoise(half, rate, 7);
  const double noiseGain = 0.3 / rms(noise);
  for (std::size_t i = 0; i < half; ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[i] = static_cast<float>(0.1 * std::sin(2.0 * PI * 440.0 * t));
    samples[half + i] = static_cast<float>(0.1 * std::sin(2.0 * PI * 659.255 * t) + noiseGain * noise[i]);
  }
  auto run = [&](double strength, std::function<void(std::vector<HarmonicKeyEstimator::Peak>&)> hook) {
    HarmonicParameters p;
    p.frameStrength = strength;
    HarmonicModel model = harmonicModel();
    model.settings = p;
    HarmonicKeyEstimator estimator(rate, 1, p, model);
    if (hook) estimator.setResearchPeakWeighting(std::move(hook));
    estimator.process(samples.data(), samples.size());
    estimator.finish();
    return estimator.getWholeSalience();
  };
  auto share = [](const PitchSalience& s, std::size_t pc) { return s.fold(s.tuning(), 0.0).all[pc]; };
  const PitchSalience alike = run(0.0, nullptr), weighed = run(1.0, nullptr);
  EXPECT_GT(share(weighed, 9) - share(alike, 9), 0.05);
  EXPECT_LT(share(weighed, 4), share(alike, 4));
  // The vote is the frame's mean log rise above the peak ratio, as the peaks
  // the research hook is given state it.
  const PitchSalience redone = run(0.0, [](std::vector<HarmonicKeyEstimator::Peak>& peaks) {
    double total = 0.0, strength = 0.0;
    for (const HarmonicKeyEstimator::Peak& p : peaks) {
      total += p.weight;
      strength += p.weight * std::log(p.magnitude / p.envelope);
    }
    const double scale = (strength / total - std::log(3.0)) / total;
    for (HarmonicKeyEstimator::Peak& p : peaks) p.weight *= scale;
  });
  for (std::size_t i = 0; i < PitchSalience::BINS; ++i)
    EXPECT_NEAR(redone.getBins()[i], weighed.getBins()[i], 1e-12 * (1.0 + weighed.getBins()[i])) << i;
}

// What follows the music far below it (the dither after a track, a release
// fading for seconds) holds peaks as clear as the music's; left in, it would
// fill the closing and much of the whole.
TEST(HarmonicKeyEstimator, FramesFarBelowTheMusicBeforeThemAddNothing) {
  const std::uint32_t rate = 16000;
  const std::vector<float> music = piece(rate, 0.0);
  const std::size_t tail = 20 * rate;
  std::mt19937 random(3);
  std::normal_distribution<double> white(0.0, 1.0);
  auto followedBy = [&](double decibelsBelow) {
    std::vector<float> out = music;
    const double gain = rms(music) * std::pow(10.0, -decibelsBelow / 20.0);
    for (std::size_t i = 0; i < tail; ++i) out.push_back(static_cast<float>(gain * white(random)));
    return out;
  };
  struct Run {
    PitchSalience::Chroma whole, closing;
    std::vector<double> opening;
    musical_key_t key;
  };
  auto run = [&](const std::vector<float>& samples, double quietDecibels) {
    HarmonicParameters p;
    p.quietDecibels = quietDecibels;
    HarmonicModel model = harmonicModel();
    model.settings = p;
    HarmonicKeyEstimator estimator(rate, 1, p, model);
    estimator.process(samples.data(), samples.size());
    estimator.finish();
    const double tuning = estimator.getWholeSalience().tuning();
    return Run{estimator.getWholeSalience().fold(tuning, 0.0), estimator.getClosingSalience().fold(tuning, 0.0),
               estimator.getOpeningSalience().getBins(), estimator.classifyStream().key};
  };
  auto apart = [](const PitchSalience::Chroma& a, const PitchSalience::Chroma& b) {
    double most = 0.0;
    for (std::size_t pc = 0; pc < 12; ++pc) most = std::max(most, std::abs(a.all[pc] - b.all[pc]));
    return most;
  };
  std::vector<float> silent = music;
  silent.resize(music.size() + tail, 0.0f);
  const Run alone = run(silent, 60.0);
  ASSERT_EQ(alone.key, findKey("E flat minor"));
  for (const double below : {70.0, 90.0, 120.0}) {
    const std::vector<float> samples = followedBy(below);
    const Run quiet = run(samples, 60.0);
    EXPECT_LT(apart(quiet.whole, alone.whole), 0.01) << below;
    EXPECT_LT(apart(quiet.closing, alone.closing), 0.01) << below;
    EXPECT_EQ(quiet.key, alone.key) << below;
    // Every frame counted, the tail takes the closing.
    EXPECT_GT(apart(run(samples, 0.0).closing, alone.closing), 0.1) << below;
  }
  // Only what came before counts: music far below what follows it is music.
  std::vector<float> soft = music;
  for (float& v : soft) v *= 1e-4f;
  std::vector<float> softThenLoud = soft;
  softThenLoud.insert(softThenLoud.end(), music.begin(), music.end());
  const Run rising = run(softThenLoud, 60.0);
  const Run softAlone = run(soft, 60.0);
  EXPECT_EQ(rising.opening, softAlone.opening);
}
