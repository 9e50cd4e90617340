// The harmonic estimator's output pinned: whole-stream and segment keys,
// tunings and all 24 scores of a few fixtures made here, compared with
// tests/golden/harmonic.txt to 1e-9 relative. Any change of the settings,
// the frame analysis or the learned model that moves a number fails it; the
// fixtures are made by this file alone (no shared helper can move them).
//
// After a deliberate change of the output, remake the file and review its
// diff:
//   TONVERA_HARMONIC_GOLDEN_WRITE=1 build/tests/tonvera_unit_tests --gtest_filter='HarmonicGolden.*'
// (the test then writes tests/golden/harmonic.txt instead of comparing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tonvera/harmonickeyestimator.h>
#include <tonvera/keynotation.h>

using namespace Tonvera;

namespace {

constexpr double PI = 3.14159265358979323846;

struct Fixture {
  const char* name;
  std::uint32_t rate;
  std::uint32_t channels;
  double seconds;
  double segmentSeconds;
  int tonic;    // MIDI pitch
  bool minor;
  double cents; // tuning from A = 440 Hz
};

const Fixture FIXTURES[] = {
    {"D major cadence, 44100 Hz mono", 44100, 1, 12.0, 4.0, 62, false, 0.0},
    {"F sharp minor, 22050 Hz stereo", 22050, 2, 12.0, 5.0, 66, true, 0.0},
    {"B flat major, 44100 Hz stereo, 20 cents sharp", 44100, 2, 9.0, 3.0, 58, false, 20.0},
    {"C minor, 22050 Hz mono, 30 cents flat, a little noise", 22050, 1, 10.0, 4.0, 60, true, -30.0},
};

// Uniform in [-1, 1) from a fixed linear congruential sequence, the same on
// every standard library.
struct Noise {
  std::uint64_t state = 88172645463325252ull;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

// Chords I-IV-V-vi (or i-iv-V-VI) with a bass, then the scale of the key
// rising in the upper voice over the tonic chord: decaying notes with five
// harmonics. Stereo puts the chords left and bass and scale right, so the
// mix, not one channel, holds the key.
std::vector<float> fixtureSamples(const Fixture& f) {
  const int third = f.minor ? 3 : 4;
  const std::vector<std::vector<int>> chords = {
      {0, third, 7, -12}, {5, 5 + third, 12, -7}, {7, 11, 14, -5}, {f.minor ? 8 : 9, 12, f.minor ? 15 : 16, -3}};
  const std::vector<int> scale = f.minor ? std::vector<int>{0, 2, 3, 5, 7, 8, 11, 12}
                                         : std::vector<int>{0, 2, 4, 5, 7, 9, 11, 12};
  const std::size_t frames = static_cast<std::size_t>(f.seconds * f.rate);
  std::vector<float> out(frames * f.channels, 0.0f);
  const double tuning = std::pow(2.0, f.cents / 1200.0);
  auto note = [&](int pitch, std::size_t start, std::size_t length, double level, std::uint32_t channel) {
    const double hz = 440.0 * tuning * std::pow(2.0, (f.tonic + pitch - 69) / 12.0);
    for (int h = 1; h <= 5 && hz * h < f.rate / 2.0; ++h) {
      const double w = 2.0 * PI * hz * h / f.rate;
      for (std::size_t i = 0; i < length && start + i < frames; ++i) {
        const double decay = std::exp(-2.5 * static_cast<double>(i) / static_cast<double>(length));
        out[(start + i) * f.channels + channel] +=
            static_cast<float>(level / h * decay * std::sin(w * static_cast<double>(i)));
      }
    }
  };
  const std::size_t half = frames / 2;
  const std::size_t chordLength = half / chords.size();
  for (std::size_t c = 0; c < chords.size(); ++c)
    for (const int pitch : chords[c])
      note(pitch, c * chordLength, chordLength, 0.07, pitch < 0 && f.channels > 1 ? 1u : 0u);
  const std::size_t step = (frames - half) / scale.size();
  for (const int pitch : {0, third, 7, -12}) note(pitch, half, frames - half, 0.04, 0);
  for (std::size_t s = 0; s < scale.size(); ++s)
    note(scale[s] + 12, half + s * step, step, 0.08, f.channels > 1 ? 1u : 0u);
  if (f.cents < 0) {
    Noise noise;
    for (float& v : out) v += static_cast<float>(0.003 * noise.next());
  }
  return out;
}

std::string line(const char* what, const KeyScores& scores, double tuning) {
  std::ostringstream text;
  char number[32];
  std::snprintf(number, sizeof number, "%.17g", tuning);
  text << what << " key " << static_cast<int>(scores.key) << " (" << keyNotation(scores.key).name << ") tuning "
       << number << " scores";
  for (const double s : scores.scores) {
    std::snprintf(number, sizeof number, "%.17g", s);
    text << ' ' << number;
  }
  return text.str();
}

// The report of one fixture, fed in blocks of an odd size.
std::vector<std::string> report(const Fixture& f) {
  const std::vector<float> samples = fixtureSamples(f);
  HarmonicKeyEstimator estimator(f.rate, f.channels);
  estimator.setSegmentFrames(static_cast<std::uint64_t>(f.segmentSeconds * f.rate));
  std::vector<std::string> lines{std::string("# ") + f.name};
  const std::size_t block = 3001 * f.channels;
  std::vector<HarmonicKeyEstimator::Segment> segments;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    estimator.process(samples.data() + at, std::min(block, samples.size() - at));
    for (HarmonicKeyEstimator::Segment& s : estimator.takeFinishedSegments()) segments.push_back(std::move(s));
  }
  estimator.finish();
  for (HarmonicKeyEstimator::Segment& s : estimator.takeFinishedSegments()) segments.push_back(std::move(s));
  lines.push_back(line("stream", estimator.classifyStream(), estimator.getWholeSalience().tuning()));
  for (const HarmonicKeyEstimator::Segment& s : segments)
    lines.push_back(line(("segment " + std::to_string(s.index)).c_str(), estimator.classifySegment(s.salience),
                         s.salience.tuning()));
  return lines;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Equal words, numbers within 1e-9 of each other relative to the larger.
bool close(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> a = words(expected), b = words(actual);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a[i].c_str(), &endA), y = std::strtod(b[i].c_str(), &endB);
    if (*endA != '\0' || *endB != '\0' || endA == a[i].c_str() || endB == b[i].c_str()) return false;
    if (!(std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y)))) return false;
  }
  return true;
}

} // namespace

TEST(HarmonicGolden, KeysTuningsAndScoresAreThoseOfTheGoldenFile) {
  std::vector<std::string> actual;
  for (const Fixture& f : FIXTURES)
    for (std::string& l : report(f)) actual.push_back(std::move(l));
  if (std::getenv("TONVERA_HARMONIC_GOLDEN_WRITE")) {
    std::ofstream out(TONVERA_HARMONIC_GOLDEN);
    for (const std::string& l : actual) out << l << '\n';
    ASSERT_TRUE(out) << TONVERA_HARMONIC_GOLDEN;
    GTEST_SKIP() << "wrote " << TONVERA_HARMONIC_GOLDEN;
  }
  std::ifstream file(TONVERA_HARMONIC_GOLDEN);
  ASSERT_TRUE(file) << TONVERA_HARMONIC_GOLDEN;
  std::vector<std::string> expected;
  for (std::string l; std::getline(file, l);) expected.push_back(l);
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(close(expected[i], actual[i])) << "line " << i + 1 << "\nexpected: " << expected[i]
                                               << "\nactual:   " << actual[i];
}

TEST(HarmonicGolden, TheComparisonCatchesAMoveBeyondTheTolerance) {
  // The tolerance lets through what another FFT code path may change in the
  // last digits, nothing more.
  EXPECT_TRUE(close("key 3 scores 0.5 1e-30", "key 3 scores 0.50000000000000011 1.0000000000000001e-30"));
  EXPECT_FALSE(close("key 3 scores 0.5", "key 3 scores 0.500000001"));
  EXPECT_FALSE(close("key 3 scores 1e-30", "key 3 scores 1.00000001e-30"));
  EXPECT_FALSE(close("key 3 scores 0.5", "key 4 scores 0.5"));
  EXPECT_FALSE(close("(A major)", "(A minor)"));
  EXPECT_FALSE(close("scores 0.5", "scores 0.5 0.5"));
}
