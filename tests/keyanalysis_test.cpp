// The analysis layer: results independent of how samples arrive, equal to
// the spelled-out classic steps, windows equal to a separate analysis's
// segments, the segment rules, and its confidence and error contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <tonvera/exception.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/keynotation.h>
#include <tonvera/linearkeyclassifier.h>
#include <tonvera/tonvera.h>

#include "expect.h"
#include "segmentbook.h"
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

void expectSame(const std::vector<SegmentKeyEstimate>& a, const std::vector<SegmentKeyEstimate>& b,
                const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].firstFrame, b[i].firstFrame) << where << " #" << i;
    EXPECT_EQ(a[i].frameCount, b[i].frameCount) << where << " #" << i;
    EXPECT_EQ(a[i].estimate.key, b[i].estimate.key) << where << " #" << i;
    EXPECT_EQ(a[i].estimate.scores, b[i].estimate.scores) << where << " #" << i;
    EXPECT_EQ(a[i].estimate.confidence, b[i].estimate.confidence) << where << " #" << i;
    EXPECT_EQ(a[i].estimate.reason, b[i].estimate.reason) << where << " #" << i;
  }
}

void expectSame(const StreamKeyResult& a, const StreamKeyResult& b, const std::string& where) {
  EXPECT_EQ(a.frameCount, b.frameCount) << where;
  EXPECT_EQ(a.whole.key, b.whole.key) << where;
  EXPECT_EQ(a.whole.scores, b.whole.scores) << where;
  EXPECT_EQ(a.whole.confidence, b.whole.confidence) << where;
  EXPECT_EQ(a.whole.reason, b.whole.reason) << where;
  expectSame(a.segments, b.segments, where + " segments");
  expectSame(a.windows, b.windows, where + " windows");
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
      // Windows across the segments' boundaries.
      options.windowFrames = 2 * rate;
      const StreamKeyResult once = analyse(facade, samples, rate, channels, options, samples.size());
      EXPECT_EQ(once.frameCount, mono.size());
      EXPECT_EQ(once.segments.size(), 4u);
      EXPECT_EQ(once.windows.size(), 5u);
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

TEST(KeyAnalysis, WindowsAreTheSegmentsOfASeparateAnalysis) {
  // 9.5 s at 8000 Hz: 76000 frames, segments of 3 s.
  const std::uint32_t rate = 8000;
  const std::vector<float> mono = threeKeys(rate);
  const std::vector<float> stereo = interleave(mono, cadence(50, true, rate, static_cast<std::uint32_t>(mono.size())));
  const struct {
    std::uint64_t windowFrames;
    std::uint64_t shortest;
    std::vector<std::uint64_t> lengths; // of the windows kept
  } cases[] = {
      {2 * rate, 1, {16000, 16000, 16000, 16000, 12000}},    // a short last window kept
      {2 * rate, 2 * rate, {16000, 16000, 16000, 16000}},    // and dropped
      {4 * rate, rate, {32000, 32000, 12000}},               // boundaries apart from the segments'
      {19000, 19000, {19000, 19000, 19000, 19000}},          // the stream ends on a boundary: no empty window
      {12 * rate, rate, {76000}},                            // longer than the stream: one short window
      {12 * rate, 10 * rate, {}},                            // too short even for that
      {3 * rate, 1, {24000, 24000, 24000, 4000}},            // the segments' own length
  };
  Tonvera::Tonvera facade;
  for (const KeyMethod method : {KeyMethod::Classic, KeyMethod::Harmonic}) {
    for (const std::uint32_t channels : {1u, 2u}) {
      const std::vector<float>& samples = channels == 1 ? mono : stereo;
      for (const auto& c : cases) {
        const std::string where = std::string(keyMethodName(method)) + " channels " + std::to_string(channels) +
                                  " window " + std::to_string(c.windowFrames) + " shortest " +
                                  std::to_string(c.shortest);
        KeyAnalysisOptions options;
        options.method = method;
        options.segmentFrames = 3 * rate;
        options.shortestLastSegmentFrames = c.shortest;
        const StreamKeyResult without = analyse(facade, samples, rate, channels, options, samples.size());
        options.windowFrames = c.windowFrames;
        const StreamKeyResult result = analyse(facade, samples, rate, channels, options, 4097);
        KeyAnalysisOptions separately = options;
        separately.segmentFrames = c.windowFrames;
        separately.windowFrames = 0;
        const StreamKeyResult reference = analyse(facade, samples, rate, channels, separately, samples.size());
        EXPECT_TRUE(reference.windows.empty()) << where;
        expectSame(result.windows, reference.segments, where);
        std::vector<std::uint64_t> lengths;
        for (const SegmentKeyEstimate& w : result.windows) {
          EXPECT_EQ(w.firstFrame, lengths.size() * c.windowFrames) << where;
          lengths.push_back(w.frameCount);
        }
        EXPECT_EQ(lengths, c.lengths) << where;
        // Windows leave the segments and the whole as they were.
        StreamKeyResult withoutWindows = result;
        withoutWindows.windows.clear();
        expectSame(withoutWindows, without, where);
      }
    }
  }
}

TEST(SegmentBook, WhichSegmentsGetAKeyAndTheirFrames) {
  // Segments closed in order at the end of a stream of `frames` frames.
  const struct {
    std::uint64_t length;
    std::uint64_t shortest;
    std::uint64_t frames;
    std::vector<std::uint64_t> lengths; // of the segments kept, from frame 0 on
  } cases[] = {
      {0, 1, 1000, {}},                   // no segments
      {100, 1, 0, {}},                    // no frames: not even an empty segment
      {100, 1, 300, {100, 100, 100}},     // ends on a boundary
      {100, 1, 301, {100, 100, 100, 1}},  // one frame past it
      {100, 50, 349, {100, 100, 100}},    // a last segment one frame too short
      {100, 50, 350, {100, 100, 100, 50}},
      {100, 0, 301, {100, 100, 100, 1}},  // no shortest length: any frame counts
      {100, 500, 250, {100, 100}},        // a shortest length beyond the length spares full segments
      {100, 500, 60, {}},                 // but not a lone short one
      {1000, 60, 60, {60}},               // a stream shorter than a segment
  };
  for (const auto& c : cases) {
    SegmentBook book(c.length, c.shortest);
    std::size_t asked = 0;
    if (book.active() && c.frames > 0) {
      for (std::uint64_t i = 0; i <= book.indexOf(c.frames - 1); ++i) {
        book.close(i, c.frames, [&] {
          ++asked;
          KeyEstimate e;
          e.key = static_cast<musical_key_t>(i);
          return e;
        });
      }
    } else {
      book.close(0, c.frames, [&] {
        ++asked;
        return KeyEstimate();
      });
    }
    const std::string where = std::to_string(c.length) + "/" + std::to_string(c.shortest) + "/" + std::to_string(c.frames);
    const std::vector<SegmentKeyEstimate> kept = book.take();
    // A segment that gets no key is never estimated.
    EXPECT_EQ(asked, kept.size()) << where;
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].firstFrame, i * c.length) << where;
      EXPECT_EQ(kept[i].estimate.key, static_cast<musical_key_t>(i)) << where;
      lengths.push_back(kept[i].frameCount);
    }
    EXPECT_EQ(lengths, c.lengths) << where;
    EXPECT_TRUE(book.take().empty()) << where;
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

// Sound without a tonal centre, or with one pitch class alone, gets no key
// from the harmonic method, for the whole stream, every segment and every
// window, and says why; the classic method, the stream filter's numbers,
// still names a key for it.
TEST(KeyAnalysis, TheHarmonicMethodAnswersNoKeyWithoutATonalCentre) {
  const std::uint32_t rate = 22050, length = 12 * rate;
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, 0.1);
  std::uniform_real_distribution<double> lsb(-1.0 / 32768, 1.0 / 32768);
  std::vector<float> noise(length), dither(length), sweep(length), tone(length);
  double phase = 0.0;
  for (std::uint32_t i = 0; i < length; ++i) {
    noise[i] = static_cast<float>(gauss(random));
    // Digital silence as a 16-bit file with triangular dither holds it.
    dither[i] = static_cast<float>(lsb(random) + lsb(random));
    // A sine rising from 100 to 3200 Hz every 2 seconds.
    phase += 2.0 * testing_signals::PI * 100.0 * std::exp2(5.0 * (i % (2 * rate)) / (2.0 * rate)) / rate;
    sweep[i] = static_cast<float>(0.3 * std::sin(phase));
    // One pitch class: steady and far from flat, yet no key (it read as the
    // fifth of D minor, confidently).
    tone[i] = static_cast<float>(0.3 * std::sin(2.0 * testing_signals::PI * 440.0 * i / rate));
  }
  const struct {
    const char* name;
    const std::vector<float>& samples;
    NoKeyReason reason;
  } cases[] = {{"white noise", noise, NoKeyReason::NoTonalContent},
               {"a sweep", sweep, NoKeyReason::NoTonalContent},
               {"a lone tone", tone, NoKeyReason::NoTonalContent},
               {"dithered silence", dither, NoKeyReason::Silent},
               {"digital silence", std::vector<float>(length, 0.0f), NoKeyReason::Silent}};
  Tonvera::Tonvera facade;
  KeyAnalysisOptions options;
  options.method = KeyMethod::Harmonic;
  options.segmentFrames = 4 * rate;
  options.windowFrames = 3 * rate;
  for (const auto& c : cases) {
    const StreamKeyResult result = analyse(facade, c.samples, rate, 1, options, 5000);
    EXPECT_EQ(result.whole.key, KEY_SILENCE) << c.name;
    EXPECT_EQ(result.whole.reason, c.reason) << c.name;
    EXPECT_EQ(result.whole.confidence, 0.0) << c.name;
    ASSERT_EQ(result.segments.size(), 3u) << c.name;
    ASSERT_EQ(result.windows.size(), 4u) << c.name;
    for (const std::vector<SegmentKeyEstimate>* parts : {&result.segments, &result.windows})
      for (const SegmentKeyEstimate& part : *parts) {
        EXPECT_EQ(part.estimate.key, KEY_SILENCE) << c.name << " at " << part.firstFrame;
        EXPECT_EQ(part.estimate.reason, c.reason) << c.name << " at " << part.firstFrame;
        EXPECT_EQ(part.estimate.confidence, 0.0) << c.name << " at " << part.firstFrame;
      }
  }
  KeyAnalysisOptions classic = options;
  classic.method = KeyMethod::Classic;
  const StreamKeyResult named = analyse(facade, noise, rate, 1, classic, 5000);
  EXPECT_NE(named.whole.key, KEY_SILENCE);
  EXPECT_EQ(named.whole.reason, NoKeyReason::None);
  const StreamKeyResult quiet = analyse(facade, std::vector<float>(length, 0.0f), rate, 1, classic, 5000);
  EXPECT_EQ(quiet.whole.reason, NoKeyReason::Silent);

  // Music keeps its key under noise a tenth of its level.
  std::vector<float> music = cadence(62, false, rate, length);
  for (std::uint32_t i = 0; i < length; ++i) music[i] += 0.1f * noise[i] * 0.1f;
  const StreamKeyResult kept = analyse(facade, music, rate, 1, options, 5000);
  EXPECT_EQ(keyNotation(kept.whole.key).name, "D major");
  EXPECT_EQ(kept.whole.reason, NoKeyReason::None);
  EXPECT_GT(kept.whole.confidence, 0.0);

  const struct {
    NoKeyReason reason;
    const char* text;
  } texts[] = {{NoKeyReason::None, ""}, {NoKeyReason::Silent, "silent"}, {NoKeyReason::NoTonalContent, "no tonal content"}};
  for (const auto& t : texts) EXPECT_STREQ(noKeyReasonText(t.reason), t.text);
  EXPECT_GT(highKeyConfidence(), 0.5);
  EXPECT_LT(highKeyConfidence(), 1.0);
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
  KeyAnalysisOptions none = classic;
  none.method = static_cast<KeyMethod>(2);
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 8000, 0, none); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([&] { KeyAnalysis(facade, 8000, 1, none); }), "Unknown key method");

  // With windows the classic method tests every block before either of its
  // feeds takes it.
  KeyAnalysisOptions classicWindows = classic, harmonicWindows = harmonic;
  classicWindows.windowFrames = harmonicWindows.windowFrames = 5000;
  for (const KeyAnalysisOptions& options : {classic, harmonic, classicWindows, harmonicWindows}) {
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
      const StreamKeyResult result = analysis.finish();
      EXPECT_EQ(result.frameCount, 4001u);
      if (options.windowFrames != 0) {
        ASSERT_EQ(result.windows.size(), 1u);
        EXPECT_EQ(result.windows[0].frameCount, 4001u);
      }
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
  } cases[] = {{"C# minor", "C sharp minor"}, {"c#m", "C sharp minor"},  {"D-flat minor", "C sharp minor"},
               {"Dbm", "C sharp minor"},      {"D\xe2\x99\xadm", "C sharp minor"}, {"F#", "F sharp major"},
               {"Gb", "F sharp major"},       {"g flat major", "F sharp major"}, {"Abm", "G sharp minor"},
               {"G\xe2\x99\xaf minor", "G sharp minor"}, {"C#", "D flat major"},  {"D#m", "E flat minor"},
               {"a#min", "B flat minor"},     {"G#", "A flat major"},    {"A#", "B flat major"},
               {"a", "A major"},              {"Ebmin", "E flat minor"}, {"8a", "A minor"},
               {"1D", "C major"},             {"B\xe2\x99\xad", "B flat major"}, {"Cb", "B major"},
               {"E#m", "F minor"},            {"B SHARP MAJOR", "C major"}};
  for (const auto& c : cases) EXPECT_EQ(keyNotation(findKey(c.text)).name, c.name) << c.text;
  for (const char* nothing : {"", "H major", "13A", "minor", "silence", "C##", "Cbb", "C#mm", "#m"}) EXPECT_EQ(findKey(nothing), KEY_SILENCE) << nothing;
  EXPECT_EQ(thrownMessage([&] { keyNotation(25); }), "Key number must be 0 to 24");
  EXPECT_EQ(thrownMessage([&] { keyNotation(-1); }), "Key number must be 0 to 24");
}
