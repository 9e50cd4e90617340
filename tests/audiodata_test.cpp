/*
 * Exercises AudioData, a sample buffer whose channel count and frame rate both start at zero and
 * whose frame count is the sample count divided by the channel count. The tests cover the order of
 * bounds and finiteness checks for indexed, frame and cursor access. They also cover growth by
 * zeros with overflow refusal, format adoption and matching on append and prepend, and the editing
 * calls, which either finish or throw without changing the buffer. Errors are compared as text
 * through thrownMessage, so each check pins down which test fires first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tonvera/audiodata.h>
#include "expect.h"
#include "signals.h"

using Tonvera::AudioData;

namespace {

// These values, along with the infinities, must be refused by setSample; the refusal message says
// NaN for every one of them.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Builds a buffer from finite values. A zero channel count or rate skips its setter, because the
// setters refuse zero, so that field keeps its initial zero. The buffer is grown first because
// setSample only accepts indices below the sample count.
AudioData buffer(const std::vector<double>& values, std::uint32_t channels = 1,
                 std::uint32_t rate = 8000) {
  AudioData audio;
  if (channels) audio.setChannels(channels);
  if (rate) audio.setFrameRate(rate);
  audio.addToSampleCount(static_cast<std::uint32_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    audio.setSample(static_cast<std::uint32_t>(i), values[i]);
  return audio;
}

using testing_signals::samplesOf;

} // namespace

TEST(AudioData, NewBufferHasNoFormat) {
  AudioData audio;
  EXPECT_EQ(audio.getSampleCount(), 0u);
  EXPECT_EQ(audio.getChannels(), 0u);
  EXPECT_EQ(audio.getFrameRate(), 0u);
  // The frame count divides by the channel count, so it throws while the channel count is zero
  // instead of returning a number.
  EXPECT_EQ(thrownMessage([&] { audio.getFrameCount(); }), "Channels must be > 0");
}

TEST(AudioData, ZeroFormatValuesAreRefusedAndKeepThePreviousOnes) {
  AudioData audio;
  audio.setChannels(2);
  audio.setFrameRate(44100);
  EXPECT_EQ(thrownMessage([&] { audio.setChannels(0); }), "New channel count must be > 0");
  EXPECT_EQ(thrownMessage([&] { audio.setFrameRate(0); }), "New frame rate must be > 0");
  // A refused setter throws before storing anything, so the values set above survive.
  EXPECT_EQ(audio.getChannels(), 2u);
  EXPECT_EQ(audio.getFrameRate(), 44100u);
}

TEST(AudioData, IndexedAccessChecksBoundsBeforeValues) {
  AudioData audio = buffer({1, 2, 3, 4, 5});
  EXPECT_EQ(audio.getSample(4), 5.0);
  // Out-of-bounds messages give the index and the sample count as index/count.
  EXPECT_EQ(thrownMessage([&] { audio.getSample(5); }), "Cannot get out-of-bounds sample (5/5)");
  EXPECT_EQ(thrownMessage([&] { audio.getSample(7); }), "Cannot get out-of-bounds sample (7/5)");
  // Index 5 with NaN reports the bound, not the value, because the index is checked first.
  EXPECT_EQ(thrownMessage([&] { audio.setSample(5, NaN); }), "Cannot set out-of-bounds sample (5/5)");
  for (double bad : {NaN, INF, -INF, -NaN}) {
    EXPECT_EQ(thrownMessage([&] { audio.setSample(0, bad); }), "Cannot set sample to NaN");
    // Each refusal leaves sample 0 at its old value of 1.
    EXPECT_EQ(audio.getSample(0), 1.0);
  }
  // Negative zero, the smallest subnormal and the largest magnitudes are all finite, so they are
  // stored unchanged.
  const double accepted[] = {-0.0, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
  for (double good : accepted) {
    audio.setSample(0, good);
    EXPECT_EQ(audio.getSample(0), good);
  }
  // The comma operator sets sample 1 and then reads it back. signbit then checks that negative
  // zero kept its sign, which equality cannot show because -0.0 == 0.0.
  EXPECT_TRUE(std::signbit((audio.setSample(1, -0.0), audio.getSample(1))));
}

TEST(AudioData, FrameAccessChecksChannelsThenFrameThenChannel) {
  // Five samples in two channels make two frames. Frame f, channel c is sample f*2+c, so (1,1) is
  // sample 3 and (1,0) is sample 2.
  AudioData audio = buffer({0, 1, 2, 3, 4}, 2);
  EXPECT_EQ(audio.getFrameCount(), 2u);
  EXPECT_EQ(audio.getSampleByFrame(1, 1), 3.0);
  EXPECT_EQ(thrownMessage([&] { audio.getSampleByFrame(2, 0); }), "Cannot get out-of-bounds frame (2/2)");
  EXPECT_EQ(thrownMessage([&] { audio.getSampleByFrame(1, 2); }), "Cannot get out-of-bounds channel (2/2)");
  // Both indices are out of range, and the frame is reported because it is checked before the
  // channel.
  EXPECT_EQ(thrownMessage([&] { audio.getSampleByFrame(9, 9); }), "Cannot get out-of-bounds frame (9/2)");
  EXPECT_EQ(thrownMessage([&] { audio.setSampleByFrame(2, 0, 1); }), "Cannot set out-of-bounds frame (2/2)");
  EXPECT_EQ(thrownMessage([&] { audio.setSampleByFrame(1, 2, 1); }), "Cannot set out-of-bounds channel (2/2)");
  EXPECT_EQ(thrownMessage([&] { audio.setSampleByFrame(1, 1, INF); }), "Cannot set sample to NaN");
  audio.setSampleByFrame(1, 0, 9);
  EXPECT_EQ(audio.getSample(2), 9.0);
  EXPECT_EQ(audio.getSample(4), 4.0); // the lone fifth sample: reachable by index only

  AudioData formatless = buffer({1, 2}, 0, 0);
  // The channel count is checked before any index or value, even when both are invalid, as in (5,
  // 5, NaN).
  EXPECT_EQ(thrownMessage([&] { formatless.getSampleByFrame(0, 0); }), "Channels must be > 0");
  EXPECT_EQ(thrownMessage([&] { formatless.setSampleByFrame(5, 5, NaN); }), "Channels must be > 0");
}

TEST(AudioData, GrowthAppendsZeros) {
  AudioData audio;
  audio.addToSampleCount(3);
  EXPECT_EQ(samplesOf(audio), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(audio.getChannels(), 0u);
  audio.addToSampleCount(0);
  EXPECT_EQ(audio.getSampleCount(), 3u);
  EXPECT_EQ(thrownMessage([&] { audio.addToFrameCount(1); }), "Channels must be > 0");

  AudioData stereo = buffer({7}, 2);
  // Three frames add six zeros to the one existing sample, giving seven; the odd sample is not
  // padded out to a whole frame.
  stereo.addToFrameCount(3);
  EXPECT_EQ(samplesOf(stereo), (std::vector<double>{7, 0, 0, 0, 0, 0, 0}));
}

TEST(AudioData, GrowthBeyondTheLargestCountThrowsInsteadOfWrapping) {
  const char* message = "Audio data cannot hold more than 4294967295 samples";
  AudioData audio = buffer({1}, 2);
  // 1 + 4294967295 does not fit in the 32-bit count.
  EXPECT_EQ(thrownMessage([&] { audio.addToSampleCount(4294967295u); }), message);
  // 2147483648 frames are 4294967296 samples at two channels, which is too many even before the
  // existing sample is added.
  EXPECT_EQ(thrownMessage([&] { audio.addToFrameCount(2147483648u); }), message);
  // Both refusals leave the count at 1, so nothing is added before the limit is checked.
  EXPECT_EQ(audio.getSampleCount(), 1u);
}

TEST(AudioData, JoiningAdoptsTheFormatOnlyWhenBothFieldsAreZero) {
  const AudioData stereo = buffer({1, 2, 3, 4}, 2, 8000);
  for (bool front : {false, true}) {
    AudioData fresh;
    fresh.addToSampleCount(1); // samples do not stop a formatless buffer adopting
    // Prepend places stereo's four samples before the existing zero, and append places them after
    // it.
    front ? fresh.prepend(stereo) : fresh.append(stereo);
    EXPECT_EQ(fresh.getChannels(), 2u);
    EXPECT_EQ(fresh.getFrameRate(), 8000u);
    EXPECT_EQ(samplesOf(fresh), front ? (std::vector<double>{1, 2, 3, 4, 0})
                                      : (std::vector<double>{0, 1, 2, 3, 4}));
  }

  // A buffer with only a rate set is not formatless, because adoption needs both fields to be
  // zero. Its 0 channels therefore mismatch the other buffer's 1, and the channel count stays
  // zero.
  AudioData rateOnly;
  rateOnly.setFrameRate(8000);
  EXPECT_EQ(thrownMessage([&] { rateOnly.append(buffer({1}, 1, 8000)); }),
            "Cannot append audio data with a different number of channels");
  EXPECT_EQ(rateOnly.getChannels(), 0u);

  AudioData mono = buffer({5}, 1, 8000);
  EXPECT_EQ(thrownMessage([&] { mono.append(stereo); }),
            "Cannot append audio data with a different number of channels");
  // Both channels and rate differ here; the channel message shows that channels are compared
  // first.
  EXPECT_EQ(thrownMessage([&] { mono.prepend(buffer({1}, 2, 16000)); }),
            "Cannot prepend audio data with a different number of channels");
  EXPECT_EQ(thrownMessage([&] { mono.append(buffer({1}, 1, 16000)); }),
            "Cannot append audio data with a different frame rate");
  EXPECT_EQ(thrownMessage([&] { mono.prepend(buffer({1}, 1, 16000)); }),
            "Cannot prepend audio data with a different frame rate");
  EXPECT_EQ(samplesOf(mono), std::vector<double>{5});

  // Joining two empty formatless buffers adopts the zero format and adds nothing.
  AudioData a, b;
  a.append(b);
  EXPECT_EQ(a.getSampleCount(), 0u);
  EXPECT_EQ(a.getChannels(), 0u);
}

TEST(AudioData, JoiningABufferToItselfDoublesIt) {
  AudioData a = buffer({1, 2, 3});
  // The join copies the three samples as they were before it started, giving six.
  a.append(a);
  EXPECT_EQ(samplesOf(a), (std::vector<double>{1, 2, 3, 1, 2, 3}));
  AudioData b = buffer({4, 5});
  b.prepend(b);
  EXPECT_EQ(samplesOf(b), (std::vector<double>{4, 5, 4, 5}));
}

TEST(AudioData, CursorsWalkIndependentlyAndNeverLeaveTheBuffer) {
  AudioData empty;
  empty.resetIterators();
  // With no samples, a reset cursor at 0 is already past the end.
  EXPECT_FALSE(empty.readIteratorWithinUpperBound());
  EXPECT_FALSE(empty.writeIteratorWithinUpperBound());

  AudioData one = buffer({3});
  one.resetIterators();
  EXPECT_TRUE(one.readIteratorWithinUpperBound());
  EXPECT_TRUE(one.writeIteratorWithinUpperBound());
  one.advanceReadIterator(0);
  EXPECT_EQ(one.getSampleAtReadIterator(), 3.0);
  one.setSampleAtWriteIterator(NaN); // no finiteness test at the cursor
  EXPECT_TRUE(std::isnan(one.getSample(0)));
  one.advanceReadIterator(1);
  // The read cursor now sits past the single sample while the write cursor is still at 0, so the
  // two move separately.
  EXPECT_FALSE(one.readIteratorWithinUpperBound());
  EXPECT_TRUE(one.writeIteratorWithinUpperBound());
  one.advanceWriteIterator(5);
  EXPECT_FALSE(one.writeIteratorWithinUpperBound());
  // Past the end, a cursor refuses instead of touching memory.
  EXPECT_EQ(thrownMessage([&] { one.getSampleAtReadIterator(); }), "Cannot get out-of-bounds sample (1/1)");
  // The message reports the write cursor position, 5, against the count, 1.
  EXPECT_EQ(thrownMessage([&] { one.setSampleAtWriteIterator(1); }), "Cannot set out-of-bounds sample (5/1)");

  // A pass can read a buffer and overwrite it behind the read position.
  AudioData audio = buffer({1, 2, 3, 4});
  audio.resetIterators();
  // Read runs one ahead of write, so each step stores sample i+1 times ten into slot i. The values
  // 2, 3 and 4 become 20, 30 and 40 in slots 0 to 2, and slot 3 keeps its 4.
  audio.advanceReadIterator(1);
  while (audio.readIteratorWithinUpperBound()) {
    audio.setSampleAtWriteIterator(audio.getSampleAtReadIterator() * 10);
    audio.advanceReadIterator(1);
    audio.advanceWriteIterator(1);
  }
  EXPECT_EQ(samplesOf(audio), (std::vector<double>{20, 30, 40, 4}));

  // A copy's cursors belong to the copy.
  AudioData copy = audio;
  // Afterwards, audio's sample 3, where the loop left audio's own write cursor, still holds 4.
  copy.setSampleAtWriteIterator(-1);
  EXPECT_EQ(audio.getSample(3), 4.0);
}

TEST(AudioData, BulkReadFollowsTheReadCursor) {
  AudioData audio = buffer({1, 2, 3, 4, 5});
  audio.resetIterators();
  audio.advanceReadIterator(2);
  double out[8] = {};
  // A bulk read returns how many samples it copied and advances the read cursor by that many, here
  // from 2 to 4.
  EXPECT_EQ(audio.readSamplesAtReadIterator(out, 2), 2u);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], 4.0);
  // Only one sample remains, so a request for eight copies one; at the end, a read copies zero.
  EXPECT_EQ(audio.readSamplesAtReadIterator(out, 8), 1u);
  EXPECT_EQ(out[0], 5.0);
  EXPECT_EQ(audio.readSamplesAtReadIterator(out, 8), 0u);
}

TEST(AudioData, BulkWriteAndAppend) {
  AudioData audio = buffer({0, 0, 0, 0, 0});
  audio.resetIterators();
  audio.advanceWriteIterator(1);
  const double values[] = {7, 8, 9};
  // The third argument is a stride. From slot 1 the values would go to slots 1, 3 and 5, but slot
  // 5 is past the end, so two values are written and 2 is returned.
  EXPECT_EQ(audio.writeSamplesAtWriteIterator(values, 3, 2), 2u);
  EXPECT_EQ(samplesOf(audio), (std::vector<double>{0, 7, 0, 8, 0}));

  const float floats[] = {1.5f, -0.0f, 3.0f};
  audio.appendSamples(floats, 3);
  EXPECT_EQ(samplesOf(audio), (std::vector<double>{0, 7, 0, 8, 0, 1.5, -0.0, 3}));
  const float bad[] = {1.0f, std::numeric_limits<float>::infinity()};
  // The whole block is refused, so the finite 1.0 before the infinity is not kept either.
  EXPECT_EQ(thrownMessage([&] { audio.appendSamples(bad, 2); }), "Cannot set sample to NaN");
  EXPECT_EQ(audio.getSampleCount(), 8u);
  // The non-throwing form refuses the same block and keeps the same samples,
  // also when the bad value is far into a block of several storage runs.
  EXPECT_FALSE(audio.appendFiniteSamples(bad, 2));
  std::vector<float> longBad(9000, 0.25f);
  longBad[8999] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(audio.appendFiniteSamples(longBad.data(), 9000));
  EXPECT_EQ(samplesOf(audio), (std::vector<double>{0, 7, 0, 8, 0, 1.5, -0.0, 3}));
  EXPECT_TRUE(audio.appendFiniteSamples(floats, 1));
  EXPECT_EQ(audio.getSampleCount(), 9u);

  // Long enough to span several storage blocks, joined at both ends.
  std::vector<float> many(10000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i);
  AudioData big;
  big.appendSamples(many.data(), 10000);
  AudioData both = big;
  // The copies of big on both sides make sample i hold i % 10000.
  both.prepend(big);
  both.append(big);
  EXPECT_EQ(both.getSampleCount(), 30000u);
  for (std::uint32_t i = 0; i < 30000; i += 7) EXPECT_EQ(both.getSample(i), i % 10000);
  // The joined buffers adopted big's zero format, and discarding frames needs a channel count.
  both.setChannels(1);
  both.setFrameRate(8000);
  // Dropping 12345 one-channel frames makes old index 12345, which holds 2345, the first sample.
  both.discardFramesFromFront(12345);
  EXPECT_EQ(both.getSample(0), 2345.0);
  // 17655 samples remain. The last 9000 start at old index 21000, which holds 1000, and they leave
  // 8655 samples whose last, old index 20999, holds 999.
  auto tail = both.sliceSamplesFromBack(9000);
  EXPECT_EQ(tail->getSample(0), 1000.0);
  EXPECT_EQ(both.getSampleCount(), 30000u - 12345 - 9000);
  EXPECT_EQ(both.getSample(both.getSampleCount() - 1), 999.0);
}

// Editing operations.

TEST(AudioDataEditing, ReduceToMonoAveragesWholeFrames) {
  struct Case {
    std::vector<double> in;
    std::uint32_t channels;
    std::vector<double> out;
  };
  // Each row gives the input, the channel count and the output. Frames are averaged, so 1 and 3
  // give 2. A trailing partial frame is dropped, and a single sample in two channels gives
  // nothing. One or zero channels leave the samples as they are.
  const Case cases[] = {
      {{1, 3, 5, 7}, 2, {2, 6}},
      {{1, 3, 5, 7, 9}, 2, {2, 6}},
      {{1, 2, 4}, 3, {7.0 / 3.0}},
      {{5}, 2, {}},
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{1, 2, 3}, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    AudioData audio = buffer(c.in, c.channels, 30);
    const AudioData copy = audio; // shares storage until one side writes
    audio.reduceToMono();
    EXPECT_EQ(samplesOf(audio), c.out);
    EXPECT_EQ(samplesOf(copy), c.in);
    // A zero channel count stays zero, and any other count becomes one.
    EXPECT_EQ(audio.getChannels(), c.channels == 0 ? 0u : 1u);
    EXPECT_EQ(audio.getFrameRate(), 30u);
  }
}

TEST(AudioDataEditing, DownsamplePicksOrAverages) {
  AudioData picked = buffer({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 30);
  const AudioData copy = picked;
  // Picking keeps every third sample from index 0, giving 0, 3, 6 and 9, and the rate becomes 30/3
  // = 10.
  picked.downsample(3, true);
  EXPECT_EQ(samplesOf(picked), (std::vector<double>{0, 3, 6, 9}));
  EXPECT_EQ(samplesOf(copy), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(picked.getFrameRate(), 10u);

  AudioData averaged = buffer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 30);
  // Groups of four are summed and divided by four, even the short last group: (9+10)/4 = 4.75. The
  // rate becomes 30/4, truncated to 7.
  averaged.downsample(4, false);
  EXPECT_EQ(samplesOf(averaged), (std::vector<double>{2.5, 6.5, 4.75}));
  EXPECT_EQ(averaged.getFrameRate(), 7u);

  AudioData zeroChannels = buffer({1, 2, 3, 4}, 0, 8);
  // Zero channels are accepted like one channel.
  zeroChannels.downsample(2, true);
  EXPECT_EQ(samplesOf(zeroChannels), (std::vector<double>{1, 3}));

  AudioData empty = buffer({}, 1, 8);
  // An empty buffer still has its rate divided: 8/2 = 4.
  empty.downsample(2, true);
  EXPECT_EQ(empty.getSampleCount(), 0u);
  EXPECT_EQ(empty.getFrameRate(), 4u);
}

TEST(AudioDataEditing, DownsampleRefusesBeforeChangingAnything) {
  AudioData stereo = buffer({1, 2, 3, 4}, 2, 8000);
  stereo.downsample(1, false); // factor 1 tests nothing
  EXPECT_EQ(thrownMessage([&] { stereo.downsample(2, true); }), "Apply to monophonic only");
  EXPECT_EQ(samplesOf(stereo), (std::vector<double>{1, 2, 3, 4}));

  // A rate below the factor is refused before the samples are decimated, so
  // the buffer never holds decimated samples labelled with the old rate.
  AudioData slow = buffer({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 3);
  // 3/4 truncates to 0, which the rate setter refuses.
  EXPECT_EQ(thrownMessage([&] { slow.downsample(4, true); }), "New frame rate must be > 0");
  EXPECT_EQ(slow.getSampleCount(), 10u);
  EXPECT_EQ(slow.getFrameRate(), 3u);

  EXPECT_EQ(thrownMessage([&] { slow.downsample(0, true); }), "Downsampling factor must be > 0");
  // Stereo gets the factor message, so the factor is checked before the channel count.
  EXPECT_EQ(thrownMessage([&] { stereo.downsample(0, true); }), "Downsampling factor must be > 0");
  EXPECT_EQ(slow.getSampleCount(), 10u);
}

TEST(AudioDataEditing, DiscardFramesFromFront) {
  AudioData audio = buffer({0, 1, 2, 3, 4}, 2);
  audio.discardFramesFromFront(0);
  EXPECT_EQ(audio.getSampleCount(), 5u);
  // Five samples in two channels hold two whole frames, so three frames are refused.
  EXPECT_EQ(thrownMessage([&] { audio.discardFramesFromFront(3); }), "Cannot discard 3 frames of 2");
  // Two frames are four samples, which leaves only the fifth.
  audio.discardFramesFromFront(2);
  EXPECT_EQ(samplesOf(audio), std::vector<double>{4});

  AudioData formatless = buffer({1}, 0, 0);
  // Even a discard of zero frames needs a channel count.
  EXPECT_EQ(thrownMessage([&] { formatless.discardFramesFromFront(0); }), "Channels must be > 0");
}

TEST(AudioDataEditing, SliceSamplesFromBack) {
  AudioData audio = buffer({1, 2, 3, 4}, 2, 8000);
  // The empty slice still carries the source's channels and rate.
  auto none = audio.sliceSamplesFromBack(0);
  EXPECT_EQ(none->getSampleCount(), 0u);
  EXPECT_EQ(none->getChannels(), 2u);
  EXPECT_EQ(none->getFrameRate(), 8000u);
  EXPECT_EQ(audio.getSampleCount(), 4u);

  // Three samples are sliced even though, at two channels, they are not whole frames.
  auto last = audio.sliceSamplesFromBack(3); // samples, not frames
  EXPECT_EQ(samplesOf(*last), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(samplesOf(audio), std::vector<double>{1});
  EXPECT_EQ(thrownMessage([&] { audio.sliceSamplesFromBack(2); }), "Cannot slice 2 samples of 1");
  auto all = audio.sliceSamplesFromBack(1);
  EXPECT_EQ(samplesOf(*all), std::vector<double>{1});
  // Slicing everything empties the buffer but keeps its format.
  EXPECT_EQ(audio.getSampleCount(), 0u);
  EXPECT_EQ(audio.getChannels(), 2u);

  AudioData noRate = buffer({1, 2}, 1, 0);
  // With rate zero, even a zero-sample slice fails with the rate setter's message. An oversized
  // count reports the count message instead, so the count is checked first.
  EXPECT_EQ(thrownMessage([&] { noRate.sliceSamplesFromBack(0); }), "New frame rate must be > 0");
  EXPECT_EQ(thrownMessage([&] { noRate.sliceSamplesFromBack(3); }), "Cannot slice 3 samples of 2");
  EXPECT_EQ(noRate.getSampleCount(), 2u);
}
