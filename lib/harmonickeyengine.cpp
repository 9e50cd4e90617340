#include "harmonickeyengine.h"

#include <algorithm>

namespace Tonvera {

HarmonicKeyEngine::HarmonicKeyEngine(std::uint32_t frameRate, std::uint32_t channelCount,
                                     const KeyAnalysisOptions& options)
    : estimator(frameRate, channelCount), channels(channelCount),
      segments(options.segmentFrames, options.shortestLastSegmentFrames),
      windows(options.windowFrames, options.shortestLastSegmentFrames) {
  estimator.setSegmentFrames(options.segmentFrames);
  estimator.setWindowFrames(options.windowFrames);
}

HarmonicKeyEngine::~HarmonicKeyEngine() = default;

void HarmonicKeyEngine::add(const float* values, std::size_t count) {
  if (!carry.empty()) {
    const std::size_t take = std::min<std::size_t>(count, channels - carry.size());
    carry.insert(carry.end(), values, values + take);
    values += take;
    count -= take;
    if (carry.size() < channels) return;
    estimator.process(carry.data(), carry.size());
    carry.clear();
    ++frames;
  }
  const std::size_t complete = count - count % channels;
  estimator.process(values, complete);
  frames += complete / channels;
  carry.assign(values + complete, values + count);
  collect();
}

void HarmonicKeyEngine::collect() {
  // The estimator closes a segment once a frame centred past its end is
  // analysed, by which time every frame of it has arrived.
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedSegments())
    segments.close(done.index, frames, [&] { return keyEstimateOf(estimator.classifySegment(done.salience)); });
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedWindows())
    windows.close(done.index, frames, [&] { return keyEstimateOf(estimator.classifySegment(done.salience)); });
}

StreamKeyResult HarmonicKeyEngine::finish() {
  // A trailing partial frame (carry) is no audio.
  estimator.finish();
  collect();
  StreamKeyResult result;
  result.frameCount = frames;
  result.whole = keyEstimateOf(estimator.classifyStream());
  result.segments = segments.take();
  result.windows = windows.take();
  return result;
}

} // namespace Tonvera
