#include "harmonickeyengine.h"

#include <algorithm>
#include <cmath>

namespace Tonvera {

namespace {

// What a part is: the whole stream, a segment or window the user sees, or
// a step of the key regions' evidence.
enum class Part { Stream, Segment, RegionStep };

// The key of a part when it has a tonal centre, its confidence the
// calibrated probability that it is right; otherwise no key and why.
KeyEstimate gatedEstimate(const KeyScores& scored, const PitchSalience& salience, const FrameStatistics& statistics,
                          Part part);

// Key regions, as tuned on medleys of the training pieces by bench/regions
// (bench/regions.md has the commands, the grid and the figures): evidence
// every 3 s, each step's key probabilities those of its histogram summed
// with its neighbours' within REGION_CONTEXT steps, and the decoder's
// settings. A step the tonality gate gives no key is "no key" with
// probability NO_KEY_EVIDENCE; one whose neighbourhood holds no pitch at
// all, certainly.
constexpr double REGION_STEP_SECONDS = 3.0;
constexpr std::uint64_t REGION_CONTEXT = 1;
constexpr double NO_KEY_EVIDENCE = 0.9;
// One pitch class names no key (a lone tone reads as the fifth of the minor
// key below it), yet both gates pass it: steady, and far from flat. Beyond
// this share of its pitch classes, a part the user sees gets no key. No
// training piece's whole file reaches 0.35, a lone tone 0.83 (bench
// top-pitch-class); the region steps, a few seconds each, often hold one
// note and keep their evidence.
constexpr double LONE_PITCH_SHARE = 0.6;

KeyRegionSettings regionSettings() {
  KeyRegionSettings s;
  s.evidenceWeight = 0.7;
  s.changeCost = 8.0;
  s.fifthCost = 0.5;
  s.modeCost = 0.5;
  s.noKeyCost = 2.0;
  s.minimumSteps = 7; // 21 s
  s.lagSteps = 20;    // 60 s
  // A stretch's first 9 s name its key more often than all of it does: a
  // piece or a section states its key, then wanders (bench/regions.md, "A
  // region is named by its opening"; the change cost chosen again under the
  // key models of square roots, "Under square roots").
  s.openingSteps = 3;
  s.openingWeight = 2.8;
  // The whole key's pull at the end (bench/regions.md, "The whole key's
  // pull"): only a whole key of confidence 0.95 or more, bonus 16, a change
  // between regions 48 (chosen again once openings weighed more, with each
  // collection left out in turn).
  s.wholeMinimumConfidence = 0.95;
  s.wholeBonus = 16.0;
  s.regionChangeCost = 48.0;
  // A whole key of 0.9 or more still pulls a stream whose first and last
  // keyed regions are in it (bench/regions.md, "Honest whole keys for the
  // training pieces"), chosen with the training pieces' whole keys learned
  // without their collection.
  s.endsMinimumConfidence = 0.9;
  return s;
}

} // namespace

HarmonicKeyEngine::HarmonicKeyEngine(std::uint32_t frameRate, std::uint32_t channelCount,
                                     const KeyAnalysisOptions& options)
    : KeyMethodEngine(channelCount), estimator(frameRate, channelCount),
      segments(options.segmentFrames, options.shortestLastSegmentFrames),
      windows(options.windowFrames, options.shortestLastSegmentFrames) {
  estimator.setSegmentFrames(options.segmentFrames);
  estimator.setWindowFrames(options.windowFrames);
  if (options.regions) {
    regionStepFrames = static_cast<std::uint64_t>(REGION_STEP_SECONDS * frameRate + 0.5);
    estimator.setRegionWindowFrames(regionStepFrames);
    regionDecoder = std::make_unique<KeyRegionDecoder>(regionStepFrames, regionSettings());
  }
}

HarmonicKeyEngine::~HarmonicKeyEngine() = default;

void HarmonicKeyEngine::addFrames(const float* values, std::size_t count) {
  estimator.process(values, count * channels);
  frames += count;
  collect();
}

namespace {

KeyEstimate gatedEstimate(const KeyScores& scored, const PitchSalience& salience, const FrameStatistics& statistics,
                          Part part) {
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
  if (part != Part::RegionStep) {
    const PitchSalience::Chroma chroma = salience.fold(salience.tuning(), 0.0);
    double total = 0.0, top = 0.0;
    for (double v : chroma.all) {
      total += v;
      top = std::max(top, v);
    }
    if (total > 0.0 && top > LONE_PITCH_SHARE * total) {
      estimate.reason = NoKeyReason::NoTonalContent;
      return estimate;
    }
  }
  estimate.key = scored.key;
  const double x = clippedLogOdds(scored.scores[static_cast<std::size_t>(scored.key)]);
  const double z = part == Part::Stream ? model.streamSlope * x + model.streamIntercept : model.segmentSlope * x + model.segmentIntercept;
  estimate.confidence = 1.0 / (1.0 + std::exp(-z));
  return estimate;
}

} // namespace

void HarmonicKeyEngine::collect() {
  // The estimator closes a segment once a frame centred past its end is
  // analysed, by which time every frame of it has arrived.
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedSegments())
    segments.close(done.index, frames, [&] {
      return gatedEstimate(estimator.classifySegment(done.salience), done.salience, done.statistics, Part::Segment);
    });
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedWindows())
    windows.close(done.index, frames, [&] {
      return gatedEstimate(estimator.classifySegment(done.salience), done.salience, done.statistics, Part::Segment);
    });
  if (regionDecoder) feedRegions(false);
}

void HarmonicKeyEngine::feedRegions(bool ending) {
  for (HarmonicKeyEstimator::Segment& done : estimator.takeFinishedRegionWindows())
    regionWindows.push_back(std::move(done));
  if (ending) {
    // A last region window without a frame (the stream ends at its start)
    // holds nothing to decode: the last region reaches the end anyway.
    while (!regionWindows.empty() && regionWindows.back().statistics.frames == 0) regionWindows.pop_back();
  }
  const std::uint64_t arrived = regionWindows.empty() ? nextRegionStep : regionWindows.back().index + 1;
  while (nextRegionStep < arrived && (ending || nextRegionStep + REGION_CONTEXT < arrived)) {
    // The deque starts at max(0, step - context).
    const std::uint64_t front = regionWindows.front().index;
    const HarmonicKeyEstimator::Segment& own = regionWindows[static_cast<std::size_t>(nextRegionStep - front)];
    PitchSalience context;
    for (const HarmonicKeyEstimator::Segment& w : regionWindows)
      if (w.index + REGION_CONTEXT >= nextRegionStep && w.index <= nextRegionStep + REGION_CONTEXT)
        context += w.salience;
    KeyEvidence evidence;
    evidence.keys = estimator.classifySegment(context).scores;
    const KeyEstimate gated =
        gatedEstimate(estimator.classifySegment(own.salience), own.salience, own.statistics, Part::RegionStep);
    double sum = 0.0;
    for (double p : evidence.keys) sum += p;
    if (!(sum > 0.0)) evidence.noKey = 1.0;
    else if (gated.key == KEY_SILENCE) evidence.noKey = NO_KEY_EVIDENCE;
    regionDecoder->add(evidence);
    ++nextRegionStep;
    while (!regionWindows.empty() && regionWindows.front().index + REGION_CONTEXT < nextRegionStep)
      regionWindows.pop_front();
  }
  // The settled regions stay with the decoder: finish() decides them again
  // once the whole stream's key is known.
}

StreamKeyResult HarmonicKeyEngine::finish() {
  // A trailing partial frame is no audio.
  estimator.finish();
  collect();
  StreamKeyResult result;
  result.frameCount = frames;
  result.whole = gatedEstimate(estimator.classifyStream(), estimator.getWholeSalience(),
                               estimator.getWholeStatistics(), Part::Stream);
  result.segments = segments.take();
  result.windows = windows.take();
  if (regionDecoder) {
    feedRegions(true);
    // A frame centred at the very end may open a step the stream does not
    // reach: that step then ends the stream.
    const std::uint64_t steps = regionDecoder->getStepCount();
    const std::uint64_t end = steps ? std::max(frames, (steps - 1) * regionStepFrames + 1) : frames;
    result.regions = regionDecoder->finish(end, result.whole.key, result.whole.confidence);
  }
  return result;
}

} // namespace Tonvera
