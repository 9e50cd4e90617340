#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <tonvera/audiodata.h>
#include <tonvera/chromagram.h>
#include <tonvera/tonvera.h>
#include <tonvera/workspace.h>
#include "classicsegmentfeed.h"
#include "expect.h"
#include "signals.h"

using namespace Tonvera;

namespace {

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::vector<std::uint64_t> bitsOf(const Chromagram& chromagram) {
  std::vector<std::uint64_t> out;
  for (std::uint32_t hop = 0; hop < chromagram.getHops(); ++hop)
    for (std::uint32_t band = 0; band < BANDS; ++band) out.push_back(bitsOf(chromagram.getMagnitude(hop, band)));
  return out;
}

struct Analysis {
  std::vector<std::vector<std::uint64_t>> segmentScores;
  std::vector<int> segmentKeys;
  std::vector<std::uint64_t> wholeChromagram;
  std::vector<std::uint64_t> wholeScores;
};

void record(Analysis& analysis, const KeyEstimate& estimate) {
  std::vector<std::uint64_t> scores;
  for (double s : estimate.scores) scores.push_back(bitsOf(s));
  analysis.segmentScores.push_back(scores);
  analysis.segmentKeys.push_back(static_cast<int>(estimate.key));
}

void recordWhole(Analysis& analysis, Tonvera::Tonvera& facade, Workspace& whole) {
  const KeyEstimate estimate = ClassicSegmentFeed::classify(facade, whole);
  analysis.wholeChromagram = bitsOf(*whole.accumulatedChromagram);
  for (double s : estimate.scores) analysis.wholeScores.push_back(bitsOf(s));
}

// Every block handed to the facade on its own, to the whole stream's
// workspace and to a fresh one per segment, each filtered and decimated
// separately: the arithmetic the feed must reproduce.
Analysis separately(const std::vector<float>& x, std::uint32_t rate, std::uint64_t segment, bool withWhole) {
  Tonvera::Tonvera facade;
  Workspace whole;
  Analysis analysis;
  const std::uint64_t blockLength = segment != 0 ? segment : ClassicSegmentFeed::CHUNK_FRAMES;
  for (std::uint64_t start = 0; start < x.size(); start += blockLength) {
    const std::uint64_t length = std::min<std::uint64_t>(blockLength, x.size() - start);
    AudioData block;
    block.setFrameRate(rate);
    block.setChannels(1);
    block.appendSamples(x.data() + start, static_cast<std::uint32_t>(length));
    if (withWhole) facade.progressiveChromagram(block, whole);
    if (segment != 0) {
      Workspace own;
      facade.progressiveChromagram(block, own);
      record(analysis, ClassicSegmentFeed::classify(facade, own));
    }
  }
  if (withWhole) recordWhole(analysis, facade, whole);
  return analysis;
}

enum class Route { Finite, Floats, Doubles };

// The feed, given the samples piece by piece along one of its routes.
Analysis fed(const std::vector<float>& x, std::uint32_t rate, std::uint64_t segment, bool withWhole,
             std::size_t piece, Route route) {
  Tonvera::Tonvera facade;
  Workspace whole;
  Analysis analysis;
  ClassicSegmentFeed feed(facade, rate, SegmentBook(segment, 1), withWhole ? &whole : nullptr);
  std::size_t at = 0;
  while (at < x.size()) {
    std::size_t take = std::min(piece, x.size() - at);
    if (route == Route::Finite) {
      take = static_cast<std::size_t>(std::min<std::uint64_t>(take, feed.room()));
      EXPECT_TRUE(feed.appendFinite(x.data() + at, take));
    } else if (route == Route::Floats) {
      feed.append(x.data() + at, take);
    } else {
      const std::vector<double> wide(x.begin() + static_cast<std::ptrdiff_t>(at),
                                     x.begin() + static_cast<std::ptrdiff_t>(at + take));
      feed.append(wide.data(), take);
    }
    at += take;
    EXPECT_EQ(feed.frameCount(), at);
  }
  for (const SegmentKeyEstimate& s : feed.finish()) record(analysis, s.estimate);
  if (withWhole) recordWhole(analysis, facade, whole);
  return analysis;
}

void expectSame(const Analysis& a, const Analysis& b) {
  EXPECT_EQ(a.segmentKeys, b.segmentKeys);
  EXPECT_EQ(a.segmentScores, b.segmentScores);
  EXPECT_EQ(a.wholeChromagram, b.wholeChromagram);
  EXPECT_EQ(a.wholeScores, b.wholeScores);
}

struct FeedCase {
  const char* what;
  std::uint32_t rate;
  std::uint64_t segment;
  std::uint64_t samples;
  bool withWhole;
};

} // namespace

// One filter serves a segment and the whole stream only where their blocks
// are the same samples; everywhere else each has its own. Either way the
// numbers must be those of the facade given every block twice.
TEST(ClassicSegmentFeed, SharedFilteringEqualsSeparateFiltering) {
  const FeedCase cases[] = {
      // Decimation factor 10; every segment a whole number of steps, so the
      // whole stream never holds samples back and one filter serves both.
      {"shared throughout", 44100, 44100, 150000, true},
      // Factor 11 and 48000 % 11 = 7: samples held back move the whole
      // stream's blocks off the segments' for all but the first.
      {"shared at the start only", 48000, 48000, 170000, true},
      // Factor 10 and a remainder of 5: the whole stream's blocks leave the
      // segments' and come back every other segment.
      {"shared every other segment", 44100, 40005, 170000, true},
      // Factor 1: nothing is ever held back.
      {"no decimation", 8000, 24000, 61000, true},
      // Factor 5, a stream ending inside a step.
      {"factor 5", 22050, 33075, 100003, true},
      // Segments shorter than one analysis frame, and shorter than the
      // filter's reach, with and without decimation.
      {"short segments", 22050, 24007, 60000, true},
      {"segments within the filter's reach", 8000, 150, 6000, true},
      {"segments within the filter's reach, decimated", 44100, 157, 3000, true},
      // Windows: segments without the whole stream.
      {"segments only", 44100, 30011, 100000, false},
      // No segments: the whole stream in chunks, the first of which leaves
      // a sample behind for the next.
      {"whole stream only", 22050, 0, ClassicSegmentFeed::CHUNK_FRAMES + 40000, true},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> x = testing_signals::goldenStream(
        c.rate, static_cast<std::uint32_t>(c.samples / 3 + 1), 3, static_cast<std::uint32_t>(c.segment));
    const std::vector<float> stream(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(c.samples));
    const Analysis expected = separately(stream, c.rate, c.segment, c.withWhole);
    ASSERT_FALSE(expected.wholeChromagram.empty() && expected.segmentKeys.empty());
    expectSame(fed(stream, c.rate, c.segment, c.withWhole, 16384, Route::Finite), expected);
    expectSame(fed(stream, c.rate, c.segment, c.withWhole, 4093, Route::Doubles), expected);
    expectSame(fed(stream, c.rate, c.segment, c.withWhole, stream.size(), Route::Floats), expected);
  }
}

// A block with a non-number is refused whole: the feed goes on as if it had
// never been offered.
TEST(ClassicSegmentFeed, RefusedBlockChangesNothing) {
  const std::uint32_t rate = 48000;
  const std::vector<float> x = testing_signals::goldenStream(rate, 40000, 3, 5);
  const Analysis expected = separately(x, rate, 50000, true);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    Tonvera::Tonvera facade;
    Workspace whole;
    ClassicSegmentFeed feed(facade, rate, SegmentBook(50000, 1), &whole);
    std::vector<float> spoilt(x.begin() + 1000, x.begin() + 3000);
    spoilt.back() = bad;
    EXPECT_TRUE(feed.appendFinite(x.data(), 1000));
    EXPECT_FALSE(feed.appendFinite(spoilt.data(), spoilt.size()));
    EXPECT_EQ(feed.frameCount(), 1000u);
    for (std::size_t at = 1000; at < x.size();) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(feed.room(), x.size() - at));
      EXPECT_TRUE(feed.appendFinite(x.data() + at, take));
      at += take;
    }
    Analysis analysis;
    for (const SegmentKeyEstimate& s : feed.finish()) record(analysis, s.estimate);
    recordWhole(analysis, facade, whole);
    expectSame(analysis, expected);
  }
}

TEST(ClassicSegmentFeed, RefusesRatesTheFacadeCannotAnalyse) {
  Tonvera::Tonvera facade;
  Workspace whole;
  EXPECT_EQ(thrownMessage([&] { ClassicSegmentFeed(facade, 4347, SegmentBook(10000, 1), &whole); }),
            "Frame rate must be >= 4348 to be analysed");
}
