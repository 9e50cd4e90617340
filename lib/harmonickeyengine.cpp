#include "harmonickeyengine.h"

#include <algorithm>
#include <cmath>

namespace Tonvera {

namespace {

// The key of a part when it has a tonal centre, its confidence the
// calibrated probability that it is right; otherwise no key and why.
KeyEstimate gatedEstimate(const KeyScores& scored, const PitchSalience& salience, const FrameStatistics& statistics,
                          bool stream);

} // namespace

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

namespace {

KeyEstimate gatedEstimate(const KeyScores& scored, const PitchSalience& salience, const FrameStatistics& statistics,
                          bool stream) {
  const TonalityModel& model = tonalityModel();
  KeyEstimate estimate;
  estimate.scores = scored.scores;
  const double meanSquare = statistics.frames ? statistics.meanSquares / static_cast<double>(statistics.frames) : 0.0;
  if (!(meanSquare > 0.0) || !(10.0 * std::log10(meanSquare) >= model.silenceDecibels)) {
    estimate.reason = NoKeyReason::Silent;
    return estimate;
  }
  // Sound without a single peak (a fast sweep, a dense noise) has no pitch.
  if (scored.key == KEY_SILENCE || statistics.framesWithPeaks == 0) {
    estimate.reason = NoKeyReason::NoTonalContent;
    return estimate;
  }
  const TonalityFeatures f = HarmonicKeyEstimator::tonalityFeatures(salience, statistics, scored);
  if (!(model.pitch.score(f) >= 0.0 && model.centre.score(f) >= 0.0)) {
    estimate.reason = NoKeyReason::NoTonalContent;
    return estimate;
  }
  estimate.key = scored.key;
  const double x = clippedLogOdds(scored.scores[static_cast<std::size_t>(scored.key)]);
  const double z = stream ? model.streamSlope * x + model.streamIntercept : model.segmentSlope * x + model.segmentIntercept;
  estimate.confidence = 1.0 / (1.0 + std::exp(-z));
  return estimate;
}

} // namespace

void HarmonicKeyEngine::collect() {
  // The estimator closes a segment once a frame centred past its end is
  // analysed, by which time every frame of it has arrived.
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedSegments())
    segments.close(done.index, frames, [&] {
      return gatedEstimate(estimator.classifySegment(done.salience), done.salience, done.statistics, false);
    });
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedWindows())
    windows.close(done.index, frames, [&] {
      return gatedEstimate(estimator.classifySegment(done.salience), done.salience, done.statistics, false);
    });
}

StreamKeyResult HarmonicKeyEngine::finish() {
  // A trailing partial frame (carry) is no audio.
  estimator.finish();
  collect();
  StreamKeyResult result;
  result.frameCount = frames;
  result.whole = gatedEstimate(estimator.classifyStream(), estimator.getWholeSalience(),
                               estimator.getWholeStatistics(), true);
  result.segments = segments.take();
  result.windows = windows.take();
  return result;
}

} // namespace Tonvera
