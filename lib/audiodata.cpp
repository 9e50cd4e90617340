/*
 * Holds interleaved audio samples as doubles in a SampleQueue, together with a channel count, a
 * frame rate and separate read and write cursors. Zero-padding, appends and joins test
 * ensureRoomFor before growing the queue. Frame access turns (frame, channel) into the interleaved
 * index frame * channels + channel and needs a non-zero channel count. Joins, slices and the
 * editing operations (mono reduction, downsampling, discarding frames) change the queue in place,
 * and their format checks run before the samples are touched.
 */
#include <tonvera/audiodata.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tonvera/exception.h>
#include "messages.h"
#include "samplequeue.h"

namespace Tonvera {

AudioData::AudioData()
    : samples(std::make_unique<detail::SampleQueue>()), channels(0), frameRate(0), readIterator(0),
      writeIterator(0) {}

AudioData::~AudioData() = default;

// The queue is copy-constructed from the other's, and the cursors come over unchanged, so the copy
// reads and writes from the same positions.
AudioData::AudioData(const AudioData& that)
    : samples(std::make_unique<detail::SampleQueue>(*that.samples)), channels(that.channels),
      frameRate(that.frameRate), readIterator(that.readIterator), writeIterator(that.writeIterator) {}

AudioData& AudioData::operator=(const AudioData& that) {
  if (this != &that) {
    // Copy first, then move: if the copy throws, this buffer is left as it was.
    AudioData copy(that);
    *this = std::move(copy);
  }
  return *this;
}

// Starts as an empty default buffer, so that move assignment has a queue to swap back into the
// source.
AudioData::AudioData(AudioData&& that) : AudioData() { *this = std::move(that); }

AudioData& AudioData::operator=(AudioData&& that) {
  if (this != &that) {
    samples.swap(that.samples);
    // After the swap the source holds this buffer's old queue; emptying it and zeroing the format
    // leaves the source an empty, formatless buffer that can still be used.
    that.samples->truncate(0);
    channels = that.channels;
    frameRate = that.frameRate;
    readIterator = that.readIterator;
    writeIterator = that.writeIterator;
    that.channels = 0;
    that.frameRate = 0;
    that.readIterator = 0;
    that.writeIterator = 0;
  }
  return *this;
}

std::uint32_t AudioData::getSampleCount() const { return static_cast<std::uint32_t>(samples->size()); }

bool AudioData::readIteratorWithinUpperBound() const { return readIterator < samples->size(); }

bool AudioData::writeIteratorWithinUpperBound() const { return writeIterator < samples->size(); }

void AudioData::setChannels(std::uint32_t newChannels) {
  if (newChannels == 0) throw Exception("New channel count must be > 0");
  channels = newChannels;
}

void AudioData::setFrameRate(std::uint32_t newFrameRate) {
  if (newFrameRate == 0) throw Exception("New frame rate must be > 0");
  frameRate = newFrameRate;
}

std::uint32_t AudioData::getFrameCount() const {
  if (channels == 0) throw Exception("Channels must be > 0");
  return getSampleCount() / channels;
}

void AudioData::ensureRoomFor(std::uint64_t extra) const {
  // Written as a subtraction from the bound so that the test cannot overflow, provided the size
  // already lies within MAX_SAMPLES.
  if (extra > MAX_SAMPLES - samples->size())
    throw Exception("Audio data cannot hold more than 4294967295 samples");
}

void AudioData::addToSampleCount(std::uint32_t n) {
  ensureRoomFor(n);
  samples->appendZeros(n);
}

void AudioData::addToFrameCount(std::uint32_t n) {
  if (channels == 0) throw Exception("Channels must be > 0");
  // The product is formed in 64 bits before the room test, so 3,000,000,000 frames of 2 channels
  // is tested as 6,000,000,000 samples rather than as a wrapped value.
  const std::uint64_t extra = static_cast<std::uint64_t>(n) * channels;
  ensureRoomFor(extra);
  samples->appendZeros(static_cast<std::size_t>(extra));
}

double AudioData::getSample(std::uint32_t index) const {
  if (index >= samples->size())
    detail::throwBounds("Cannot get out-of-bounds sample (", index, samples->size());
  return (*samples)[index];
}

void AudioData::setSample(std::uint32_t index, double value) {
  if (index >= samples->size())
    detail::throwBounds("Cannot set out-of-bounds sample (", index, samples->size());
  // A value that detail::isFinite refuses is rejected before the store, so the sample keeps its
  // old value.
  if (!detail::isFinite(value)) throw Exception("Cannot set sample to NaN");
  (*samples)[index] = value;
}

void AudioData::appendSamples(const float* values, std::uint32_t count) {
  // The throwing form of appendFiniteSamples: when it throws, the buffer has the size it had
  // before the call.
  if (!appendFiniteSamples(values, count)) throw Exception("Cannot set sample to NaN");
}

bool AudioData::appendFiniteSamples(const float* values, std::uint32_t count) {
  ensureRoomFor(count);
  // One pass converts and tests: a float is an infinity or a NaN when its
  // magnitude bits exceed those of the largest finite float, a signed
  // comparison that runs in vectors on every x86-64. A refused block is taken
  // back out.
  const std::size_t before = samples->size();
  // growBack may hand over the new space in several runs; beyond and next carry the result and the
  // source position from one run to the next.
  std::int32_t beyond = 0;
  const float* next = values;
  samples->growBack(count, [&next, &beyond](double* out, std::size_t run) {
    const float* in = next;
    std::int32_t any = 0;
    for (std::size_t i = 0; i < run; ++i) {
      std::int32_t bits;
      std::memcpy(&bits, &in[i], sizeof bits);
      // Masking off the sign bit makes negative infinities and NaNs test the same as positive
      // ones, and OR-ing the comparison keeps the loop free of branches.
      any |= static_cast<std::int32_t>((bits & 0x7fffffff) > 0x7f7fffff);
      out[i] = static_cast<double>(in[i]);
    }
    beyond |= any;
    next = in + run;
  });
  if (beyond == 0) return true;
  // Removes every sample this call added, so a refused block leaves the buffer as it was.
  samples->truncate(before);
  return false;
}

double AudioData::getSampleByFrame(std::uint32_t frame, std::uint32_t channel) const {
  if (channels == 0) throw Exception("Channels must be > 0");
  const std::uint32_t frames = getSampleCount() / channels;
  if (frame >= frames) detail::throwBounds("Cannot get out-of-bounds frame (", frame, frames);
  if (channel >= channels)
    detail::throwBounds("Cannot get out-of-bounds channel (", channel, channels);
  // frame < frames and channel < channels keep frame * channels + channel below the sample count,
  // so the index cannot wrap.
  return getSample(frame * channels + channel);
}

void AudioData::setSampleByFrame(std::uint32_t frame, std::uint32_t channel, double value) {
  if (channels == 0) throw Exception("Channels must be > 0");
  const std::uint32_t frames = getSampleCount() / channels;
  if (frame >= frames) detail::throwBounds("Cannot set out-of-bounds frame (", frame, frames);
  if (channel >= channels)
    detail::throwBounds("Cannot set out-of-bounds channel (", channel, channels);
  setSample(frame * channels + channel, value);
}

void AudioData::append(const AudioData& that) {
  join(that, false);
}

void AudioData::prepend(const AudioData& that) {
  join(that, true);
}

void AudioData::prepareJoin(std::uint32_t thatChannels, std::uint32_t thatFrameRate,
                            std::uint64_t extra, bool front) {
  // The format a formatless buffer would adopt is worked out first and only
  // committed once every test has passed, so a failing call changes nothing.
  const bool adopt = channels == 0 && frameRate == 0;
  // A default buffer (0 channels, rate 0) takes the other's format, for example 2 and 44100. One
  // with only its channels set does not adopt, and then accepts only another rate of 0.
  const std::uint32_t newChannels = adopt ? thatChannels : channels;
  const std::uint32_t newFrameRate = adopt ? thatFrameRate : frameRate;
  if (thatChannels != newChannels)
    throw Exception(front ? "Cannot prepend audio data with a different number of channels"
                          : "Cannot append audio data with a different number of channels");
  if (thatFrameRate != newFrameRate)
    throw Exception(front ? "Cannot prepend audio data with a different frame rate"
                          : "Cannot append audio data with a different frame rate");
  ensureRoomFor(extra);
  channels = newChannels;
  frameRate = newFrameRate;
}

void AudioData::join(const AudioData& that, bool front) {
  // extra is the other buffer's size taken before any growth; for a self-join that is this
  // buffer's original size.
  prepareJoin(that.channels, that.frameRate, that.samples->size(), front);
  // Here the source is the queue being grown, so the copy goes through appendOwnSamples. Both
  // halves are equal, so prepending gives the same result.
  if (&that == this) {
    // A buffer joined to itself, at either end, is the buffer twice over.
    appendOwnSamples();
    return;
  }
  std::size_t from = 0;
  // from carries the source position across the runs that growFront or growBack hand over.
  auto copy = [&](double* p, std::size_t run) {
    that.samples->copyOut(from, run, p);
    from += run;
  };
  if (front)
    samples->growFront(that.samples->size(), copy);
  else
    samples->growBack(that.samples->size(), copy);
}

void AudioData::resetIterators() {
  readIterator = 0;
  writeIterator = 0;
}

double AudioData::getSampleAtReadIterator() const {
  if (readIterator >= samples->size())
    detail::throwBounds("Cannot get out-of-bounds sample (", readIterator, samples->size());
  return (*samples)[static_cast<std::size_t>(readIterator)];
}

void AudioData::setSampleAtWriteIterator(double value) {
  if (writeIterator >= samples->size())
    detail::throwBounds("Cannot set out-of-bounds sample (", writeIterator, samples->size());
  (*samples)[static_cast<std::size_t>(writeIterator)] = value;
}

std::uint32_t AudioData::readSamplesAtReadIterator(double* out, std::uint32_t count) {
  if (readIterator >= samples->size()) return 0;
  const std::uint64_t available = samples->size() - readIterator;
  // For example, with 10 samples, readIterator at 8 and count 5, two samples are copied, the
  // cursor moves to 10, and a later call returns 0.
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, available));
  samples->copyOut(static_cast<std::size_t>(readIterator), n, out);
  readIterator += n;
  return n;
}

std::uint32_t AudioData::writeSamplesAtWriteIterator(const double* values, std::uint32_t count,
                                                     std::uint32_t stride) {
  std::uint32_t stored = 0;
  // With stride 2 starting at writeIterator 1, values land at 1, 3, 5 and so on, until count
  // values are stored or the cursor passes the end; the return value says how many were stored.
  while (stored < count && writeIterator < samples->size()) {
    (*samples)[static_cast<std::size_t>(writeIterator)] = values[stored++];
    writeIterator += stride;
  }
  return stored;
}

void AudioData::appendOwnSamples() {
  // The copy comes from the first half while the second half is added; the
  // blocks holding the first half never move.
  const std::size_t n = samples->size();
  // n is fixed before growth, so only the original samples are copied, never the ones being added.
  std::size_t from = 0;
  samples->growBack(n, [&](double* p, std::size_t run) {
    samples->copyOut(from, run, p);
    from += run;
  });
}

// Editing operations: they change the buffer's shape.

void AudioData::reduceToMono() {
  // Zero channels or one channel counts as mono: the samples are left untouched.
  if (channels < 2) return;
  const std::uint32_t k = channels;
  // A trailing partial frame is dropped by the truncate: 5 samples of 2 channels give 2 frames.
  const std::size_t frames = samples->size() / k;
  const double divisor = static_cast<double>(k);
  // In place, front to back: output i is written after frame i was read and
  // lies at or before it.
  samples->ownAll();
  const detail::SampleQueue& in = *samples;
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (std::uint32_t c = 0; c < k; ++c) sum += in[i * k + c];
    // Each frame's mean is written to index i. With k = 2, [1, 3, 5, 7] becomes [2, 6].
    samples->unsharedAt(i) = sum / divisor;
  }
  samples->truncate(frames);
  channels = 1;
}

void AudioData::downsample(std::uint32_t factor, bool shortcut) {
  if (factor == 0) throw Exception("Downsampling factor must be > 0");
  if (factor == 1) return;
  if (channels >= 2) throw Exception("Apply to monophonic only");
  // Tested before the samples are touched, so that a failure never leaves
  // decimated samples labelled with the old rate.
  const std::uint32_t newFrameRate = frameRate / factor;
  // A buffer with frame rate 0, or a factor above the rate, gives a new rate of 0 and throws here.
  if (newFrameRate == 0) throw Exception("New frame rate must be > 0");

  const std::size_t count = samples->size();
  // Rounded up: with count 5 and factor 2 there are 3 groups, the last holding one sample.
  const std::size_t groups = count / factor + (count % factor != 0 ? 1 : 0);
  // Output i is written after its group was read, at or before it: a forward
  // pass in place.
  samples->ownAll();
  const detail::SampleQueue& in = *samples;
  if (shortcut) {
    // The shortcut keeps the first sample of each group, with no averaging.
    for (std::size_t i = 0; i < groups; ++i) samples->unsharedAt(i) = in[i * factor];
  } else {
    const double divisor = static_cast<double>(factor);
    for (std::size_t i = 0; i < groups; ++i) {
      const std::size_t begin = i * factor;
      const std::size_t end = std::min(count, begin + factor);
      double sum = 0.0;
      for (std::size_t j = begin; j < end; ++j) sum += in[j];
      // The divisor stays factor even for a shorter last group: with count 5 and factor 2, the
      // last output is x[4] / 2.
      samples->unsharedAt(i) = sum / divisor;
    }
  }
  samples->truncate(groups);
  frameRate = newFrameRate;
}

void AudioData::discardFramesFromFront(std::uint32_t n) {
  if (channels == 0) throw Exception("Channels must be > 0");
  const std::uint32_t frames = getSampleCount() / channels;
  if (n > frames) detail::throwCounts("Cannot discard ", n, " frames of ", frames);
  // Only whole frames are removed; a trailing partial frame stays.
  const std::size_t removed = static_cast<std::size_t>(n) * channels;
  samples->eraseFront(removed);
}

std::unique_ptr<AudioData> AudioData::sliceSamplesFromBack(std::uint32_t n) {
  if (n > samples->size()) detail::throwCounts("Cannot slice ", n, " samples of ", samples->size());
  auto slice = std::make_unique<AudioData>();
  // channels is copied directly, so the slice of a buffer with 0 channels keeps 0. setFrameRate
  // throws on a rate of 0 before any sample is moved.
  slice->channels = channels;
  slice->setFrameRate(frameRate);
  // n counts samples, not frames: the slice takes samples [kept, size) in order, and this buffer
  // is then cut back to kept.
  const std::size_t kept = samples->size() - n;
  std::size_t from = kept;
  slice->samples->growBack(n, [&](double* p, std::size_t run) {
    samples->copyOut(from, run, p);
    from += run;
  });
  samples->truncate(kept);
  return slice;
}

} // namespace Tonvera
