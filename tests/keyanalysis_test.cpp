// The analysis layer: results independent of how samples arrive, equal to
// the spelled-out classic steps, and its confidence and error contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tonvera/exception.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/keynotation.h>
#include <tonvera/linearkeyclassifier.h>
#include <tonvera/tonvera.h>

#include "expect.h"
#include "signals.h"

using namespace Tonvera;
using testing_signals::cadence;
using testing_signals::chord;

namespace {

// Cadences in C major, A minor and G major: 9.5 s, so segments of 3 s leave a last one of 0.5 s.
std::vector<float> threeKeys(std::uint32_t rate) {
  std::vector<float> s = cadence(60, false, rate, 3 * rate);
  const std::vector<float> b = cadence(57, true, rate, 3 * rate);
  const std::vector<float> c = cadence(67, false, rate, 3 * rate + rate / 2);
  s.insert(s.end(), b.begin(), b.end());
  s.insert(s.end(), c.begin(), c.end());
  return s;
}

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out;
  for (std::size_t i = 0; i < left.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}

StreamKeyResult analyse(Tonvera::Tonvera& facade, const std::vector<float>& samples, std::uint32_t rate,
                        std::uint32_t channels, const KeyAnalysisOptions& options, std::size_t block) {
  KeyAnalysis analysis(facade, rate, channels, options);
  for (std::size_t at = 0; at < samples.size(); at += block)
    analysis.addSamples(samples.data() + at, std::min(block, samples.size() - at));
  return analysis.finish();
}

void expectSame(const StreamKeyResult& a, const StreamKeyResult& b, const std::string& where) {
  EXPECT_EQ(a.frameCount, b.frameCount) << where;
  EXPECT_EQ(a.whole.key, b.whole.key) << where;
  EXPECT_EQ(a.whole.scores, b.whole.scores) << where;
  EXPECT_EQ(a.whole.confidence, b.whole.confidence) << where;
  ASSERT_EQ(a.segments.size(), b.segments.size()) << where;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    EXPECT_EQ(a.segments[i].firstFrame, b.segments[i].firstFrame) << where;
    EXPECT_EQ(a.segments[i].frameCount, b.segments[i].frameCount) << where;
    EXPECT_EQ(a.segments[i].estimate.key, b.segments[i].estimate.key) << where;
    EXPECT_EQ(a.segments[i].estimate.scores, b.segments[i].estimate.scores) << where;
  }
}

} // namespace

TEST(KeyAnalysis, BlockSizesNeverChangeAResult) {
  const std::uint32_t rate = 8000;
  const std::vector<float> mono = threeKeys(rate);
  const std::vector<float> stereo = interleave(mono, threeKeys(rate));
  Tonvera::Tonvera facade;
  for (const KeyMethod method : {KeyMethod::Classic, KeyMethod::Harmonic}) {
    for (const std::uint32_t channels : {1u, 2u}) {
      const std::vector<float>& samples = channels == 1 ? mono : stereo;
      KeyAnalysisOptions options;
      options.method = method;
      options.segmentFrames = 3 * rate;
      const StreamKeyResult once = analyse(facade, samples, rate, channels, options, samples.size());
      EXPECT_EQ(once.frameCount, mono.size());
      EXPECT_EQ(once.segments.size(), 4u);
      // Blocks that split frames, and blocks around the analysers' own sizes.
      for (const std::size_t block : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{100000}})
        expectSame(analyse(facade, samples, rate, channels, options, block), once,
                   std::string(keyMethodName(method)) + " channels " + std::to_string(channels) + " block " +
                       std::to_string(block));
    }
  }
}

TEST(KeyAnalysis, ClassicEqualsTheSpelledOutStreamAnalysis) {
  // Every segment on a fresh workspace; the whole stream on one workspace fed
  // segment by segment and finished once. In stereo the layer mixes the
  // channels itself as they arrive; the facade, given both, must agree.
  const std::uint32_t rate = 11025;
  const std::vector<float> mono = threeKeys(rate);
  const std::vector<float> stereo = interleave(mono, cadence(50, true, rate, static_cast<std::uint32_t>(mono.size())));
  const std::size_t segment = 3 * rate;
  Tonvera::Tonvera facade;
  for (const std::uint32_t channels : {1u, 2u}) {
    const std::vector<float>& samples = channels == 1 ? mono : stereo;
    Workspace whole;
    std::vector<musical_key_t> segmentKeys;
    for (std::size_t at = 0; at < mono.size(); at += segment) {
      const std::size_t n = std::min(segment, mono.size() - at);
      AudioData block;
      block.setFrameRate(rate);
      block.setChannels(channels);
      block.appendSamples(samples.data() + at * channels, static_cast<std::uint32_t>(n * channels));
      facade.progressiveChromagram(block, whole);
      Workspace own;
      facade.progressiveChromagram(block, own);
      facade.finalChromagram(own);
      segmentKeys.push_back(facade.keyOfChromagram(own));
    }
    facade.finalChromagram(whole);
    const std::vector<double> chroma = whole.accumulatedChromagram->collapseToOneHop();
    const ToneProfile major(toneProfileMajor()), minor(toneProfileMinor());

    KeyAnalysisOptions options;
    options.segmentFrames = segment;
    const StreamKeyResult result = analyse(facade, samples, rate, channels, options, 1001);
    EXPECT_EQ(result.method, KeyMethod::Classic);
    EXPECT_EQ(result.frameRate, rate);
    EXPECT_EQ(result.whole.key, facade.keyOfChromaVector(chroma));
    for (std::int32_t r = 0; r < 12; ++r) {
      EXPECT_EQ(result.whole.scores[2 * r], major.cosineSimilarity(chroma, r)) << channels;
      EXPECT_EQ(result.whole.scores[2 * r + 1], minor.cosineSimilarity(chroma, r)) << channels;
    }
    ASSERT_EQ(result.segments.size(), segmentKeys.size());
    for (std::size_t i = 0; i < segmentKeys.size(); ++i) {
      EXPECT_EQ(result.segments[i].estimate.key, segmentKeys[i]) << i;
      EXPECT_EQ(result.segments[i].firstFrame, i * segment);
    }
    EXPECT_EQ(result.segments.back().frameCount, mono.size() - 3 * segment);
  }
}

TEST(KeyAnalysis, BothMethodsFindTheKeysOfCadences) {
  const std::uint32_t rate = 22050;
  const std::vector<float> samples = threeKeys(rate);
  Tonvera::Tonvera facade;
  for (const KeyMethod method : {KeyMethod::Classic, KeyMethod::Harmonic}) {
    KeyAnalysisOptions options;
    options.method = method;
    options.segmentFrames = 3 * rate;
    const StreamKeyResult result = analyse(facade, samples, rate, 1, options, 65536);
    ASSERT_EQ(result.segments.size(), 4u);
    EXPECT_EQ(keyNotation(result.segments[0].estimate.key).name, "C major") << keyMethodName(method);
    EXPECT_EQ(keyNotation(result.segments[1].estimate.key).name, "A minor") << keyMethodName(method);
    // The third segment holds only the first three chords of the G major
    // cadence (G, C, D), which C major explains as well.
  }
}

TEST(KeyAnalysis, ALastShortSegmentOnlyJoinsTheWholeBelowTheShortestLength) {
  const std::uint32_t rate = 8000;
  const std::vector<float> samples = threeKeys(rate);
  Tonvera::Tonvera facade;
  for (const KeyMethod method : {KeyMethod::Classic, KeyMethod::Harmonic}) {
    KeyAnalysisOptions options;
    options.method = method;
    options.segmentFrames = 3 * rate;
    options.shortestLastSegmentFrames = rate;
    const StreamKeyResult shortTail = analyse(facade, samples, rate, 1, options, 4096);
    EXPECT_EQ(shortTail.segments.size(), 3u) << keyMethodName(method);
    EXPECT_EQ(shortTail.frameCount, samples.size());
    options.shortestLastSegmentFrames = rate / 2;
    EXPECT_EQ(analyse(facade, samples, rate, 1, options, 4096).segments.size(), 4u) << keyMethodName(method);
    options.segmentFrames = 0;
    EXPECT_TRUE(analyse(facade, samples, rate, 1, options, 4096).segments.empty());
  }
}

TEST(KeyAnalysis, ConfidenceAtItsEdges) {
  const std::uint32_t rate = 16000;
  Tonvera::Tonvera facade;
  const std::vector<float> silence(4 * rate, 0.0f);
  const std::vector<float> triad = chord({60, 64, 67, 72, 76, 79}, rate, 4 * rate);
  for (const KeyMethod method : {KeyMethod::Classic, KeyMethod::Harmonic}) {
    KeyAnalysisOptions options;
    options.method = method;
    const StreamKeyResult quiet = analyse(facade, silence, rate, 1, options, silence.size());
    EXPECT_EQ(quiet.whole.key, KEY_SILENCE);
    EXPECT_EQ(quiet.whole.confidence, 0.0);
    for (const double s : quiet.whole.scores) EXPECT_EQ(s, 0.0);
    const StreamKeyResult pure = analyse(facade, triad, rate, 1, options, triad.size());
    EXPECT_EQ(pure.whole.key, KEY_C_MAJOR) << keyMethodName(method);
    EXPECT_GT(pure.whole.confidence, 0.1) << keyMethodName(method);
    EXPECT_LE(pure.whole.confidence, 1.0) << keyMethodName(method);
  }
  // C major and F sharp major in the same registers, as loud as each other: a
  // tritone apart, each key's picture is nearly the other's.
  std::vector<float> both = triad;
  const std::vector<float> far = chord({66, 70, 73, 78, 82, 85}, rate, 4 * rate);
  for (std::size_t i = 0; i < both.size(); ++i) both[i] += far[i];
  const StreamKeyResult pure = analyse(facade, triad, rate, 1, KeyAnalysisOptions(), triad.size());
  const StreamKeyResult mixed = analyse(facade, both, rate, 1, KeyAnalysisOptions(), both.size());
  EXPECT_LT(mixed.whole.confidence, pure.whole.confidence / 2);
  // For the learned model the same pitch classes in every block make the two
  // keys' scores equal to the bit, and the confidence exactly 0.
  KeyFeatures features{};
  for (std::array<double, 12>& block : features)
    for (const std::size_t pc : {0u, 4u, 7u, 6u, 10u, 1u}) block[pc] = 1.0 / 6.0;
  for (const KeyModel* model : {&streamKeyModel(), &segmentKeyModel()}) {
    const KeyScores scored = LinearKeyClassifier(*model).classify(features);
    double total = 0.0;
    for (const double s : scored.scores) total += s;
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_EQ(scored.scores[static_cast<std::size_t>(scored.key)],
              scored.scores[static_cast<std::size_t>((scored.key + 12) % 24)]);
    EXPECT_EQ(keyConfidence(scored.scores, scored.key), 0.0);
  }
  std::array<double, 24> scores{};
  scores[3] = 0.8;
  scores[10] = 0.6;
  EXPECT_DOUBLE_EQ(keyConfidence(scores, KEY_B_FLAT_MINOR), 0.25);
  EXPECT_EQ(keyConfidence(scores, KEY_SILENCE), 0.0);
}

TEST(KeyAnalysis, RefusalsChangeNothingAndNameTheirCause) {
  Tonvera::Tonvera facade;
  KeyAnalysisOptions classic, harmonic;
  classic.segmentFrames = harmonic.segmentFrames = 3 * 8000;
  harmonic.method = KeyMethod::Harmonic;
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 0, 1, classic); }), "Frame rate must be > 0");
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 8000, 0, classic); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 4347, 1, classic); }), "Frame rate must be >= 4348 to be analysed");
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 7999, 1, harmonic); }), "Frame rate must be at least 8000 Hz");
  EXPECT_EQ(thrownMessage([&] { keyMethodOf("fast"); }), "Unknown key method: fast");

  for (const KeyAnalysisOptions& options : {classic, harmonic}) {
    for (const std::uint32_t channels : {1u, 2u}) {
      KeyAnalysis analysis(facade, 8000, channels, options);
      const std::vector<float> good(4000 * channels + 1, 0.25f);
      analysis.addSamples(good.data(), good.size());
      EXPECT_EQ(analysis.getFrameCount(), 4000u + (channels == 1 ? 1u : 0u));
      std::vector<float> bad(100, 0.5f);
      bad[99] = std::numeric_limits<float>::infinity();
      EXPECT_EQ(thrownMessage([&] { analysis.addSamples(bad.data(), bad.size()); }), "Cannot set sample to NaN");
      bad[99] = std::nanf("");
      EXPECT_FALSE(analysis.addFiniteSamples(bad.data(), bad.size()));
      // Longer than a segment's worth: refused whole as well.
      std::vector<float> long_(20 * 8000 * channels, 0.5f);
      long_.back() = std::nanf("");
      EXPECT_FALSE(analysis.addFiniteSamples(long_.data(), long_.size()));
      EXPECT_EQ(analysis.getFrameCount(), 4000u + (channels == 1 ? 1u : 0u));
      if (channels == 2) {
        const float last = 0.25f;
        analysis.addSamples(&last, 1);
      }
      EXPECT_EQ(analysis.getFrameCount(), 4001u);
      EXPECT_EQ(analysis.finish().frameCount, 4001u);
      EXPECT_EQ(thrownMessage([&] { analysis.finish(); }), "Analysis is finished");
      EXPECT_EQ(thrownMessage([&] { analysis.addSamples(good.data(), 2); }), "Analysis is finished");
    }
  }
}

TEST(KeyNotation, LookupAcceptsEveryFormAndItsSpellings) {
  for (const KeyNotation& n : keyNotations()) {
    if (n.key == KEY_SILENCE) continue;
    for (const std::string& form : {n.name, n.alphanumeric, n.openKey, n.shortForm}) EXPECT_EQ(findKey(form), n.key) << form;
  }
  const struct {
    const char* text;
    const char* name;
  } cases[] = {{"C# minor", "D flat minor"}, {"c#m", "D flat minor"}, {"D-flat minor", "D flat minor"},
               {"F#", "G flat major"},       {"a", "A major"},         {"Ebmin", "E flat minor"},
               {"8a", "A minor"},            {"1D", "C major"},        {"B\xe2\x99\xad", "B flat major"}};
  for (const auto& c : cases) EXPECT_EQ(keyNotation(findKey(c.text)).name, c.name) << c.text;
  for (const char* nothing : {"", "H major", "13A", "minor", "silence"}) EXPECT_EQ(findKey(nothing), KEY_SILENCE) << nothing;
  EXPECT_EQ(thrownMessage([&] { keyNotation(25); }), "Key number must be 0 to 24");
  EXPECT_EQ(thrownMessage([&] { keyNotation(-1); }), "Key number must be 0 to 24");
}
