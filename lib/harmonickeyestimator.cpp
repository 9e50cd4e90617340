/*
 * Turns an interleaved sample stream into pitch-salience histograms and frame statistics, and
 * scores keys from folded chroma. process() downmixes and decimates into a zero-padded buffer,
 * analyseFrames() cuts hop-spaced frames from it, and analyseFrame() finds spectral peaks and adds
 * their salience to the open segment, window and region window, the opening and the closing ring.
 * A group is closed, and queued for the matching take call, once a frame's centre passes its end;
 * closed segments also feed the whole stream's totals. finish() must follow the last process()
 * call: it flushes the decimator, analyses the zero-padded tail, closes the open groups and builds
 * the closing histogram.
 */
#include <tonvera/harmonickeyestimator.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <tonvera/downmixdecimator.h>
#include <tonvera/exception.h>
#include <tonvera/fftadapter.h>
#include <tonvera/windowfunction.h>

namespace Tonvera {

namespace {
constexpr std::uint32_t SMALLEST_RATE = 8000;
constexpr double PI = 3.14159265358979323846;

// Shannon entropy of the values taken as a distribution, divided by log(count) so that equal
// values give 1 and a single nonzero value gives 0; an empty or non-positive total counts as flat
// and returns 1.
double normalisedEntropy(const double* values, std::size_t count) {
  double total = 0.0;
  for (std::size_t i = 0; i < count; ++i) total += values[i];
  if (!(total > 0.0)) return 1.0;
  double entropy = 0.0;
  for (std::size_t i = 0; i < count; ++i)
    if (values[i] > 0.0) entropy -= values[i] / total * std::log(values[i] / total);
  return entropy / std::log(static_cast<double>(count));
}
} // namespace

FrameStatistics& FrameStatistics::operator+=(const FrameStatistics& that) {
  frames += that.frames;
  framesWithPeaks += that.framesWithPeaks;
  meanSquares += that.meanSquares;
  peakStrength += that.peakStrength;
  continuity += that.continuity;
  return *this;
}

// A linear score on standardised features: each feature minus its mean, divided by its scale,
// times its weight, plus the bias.
double TonalityGate::score(const TonalityFeatures& features) const {
  double sum = bias;
  for (std::size_t k = 0; k < features.size(); ++k) sum += weights[k] * (features[k] - mean[k]) / scale[k];
  return sum;
}

// For example 0.5 gives 0, while 0 is raised to 1e-6 and gives about -13.8.
double clippedLogOdds(double probability) {
  // Beyond these the softmax's tails are rounding, not evidence.
  const double p = std::min(std::max(probability, 1e-6), 1.0 - 1e-9);
  return std::log(p / (1.0 - p));
}

// Seven tonality features: sub-semitone focus, chroma entropy, share of frames with peaks, mean
// peak strength, top key log-odds, semitone entropy and peak continuity.
TonalityFeatures HarmonicKeyEstimator::tonalityFeatures(const PitchSalience& salience,
                                                        const FrameStatistics& statistics, const KeyScores& scored) {
  TonalityFeatures f{};
  const std::vector<double>& bins = salience.getBins();
  double c = 0.0, s = 0.0, total = 0.0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const double angle = 2.0 * PI * static_cast<double>(i % PitchSalience::STEPS_PER_SEMITONE) /
                         PitchSalience::STEPS_PER_SEMITONE;
    c += bins[i] * std::cos(angle);
    s += bins[i] * std::sin(angle);
    total += bins[i];
  }
  // The length of the mean vector of each bin's position within its semitone: 1 when all salience
  // sits at one step offset, near 0 when it is spread evenly across the offsets.
  f[0] = total > 0.0 ? std::sqrt(c * c + s * s) / total : 0.0;
  const PitchSalience::Chroma chroma = salience.fold(salience.tuning(), 0.0);
  f[1] = normalisedEntropy(chroma.all.data(), chroma.all.size());
  f[2] = statistics.frames ? static_cast<double>(statistics.framesWithPeaks) / static_cast<double>(statistics.frames)
                           : 0.0;
  f[3] = statistics.framesWithPeaks ? statistics.peakStrength / static_cast<double>(statistics.framesWithPeaks) : 0.0;
  // Silence scores as probability 0, which the clip maps to its lowest value.
  f[4] = clippedLogOdds(scored.key == KEY_SILENCE ? 0.0 : scored.scores[static_cast<std::size_t>(scored.key)]);
  // Semitones of the tuned histogram.
  std::array<double, 89> semitones{};
  const double tuning = salience.tuning();
  for (std::size_t i = 0; i < bins.size(); ++i) {
    // Bins are moved by the tuning offset to the nearest semitone and clamped into 0..88, so
    // out-of-range salience piles onto the end semitones.
    const long nearest = std::lround(static_cast<double>(i) / PitchSalience::STEPS_PER_SEMITONE - tuning);
    semitones[static_cast<std::size_t>(std::min<long>(88, std::max<long>(0, nearest)))] += bins[i];
  }
  f[5] = normalisedEntropy(semitones.data(), semitones.size());
  f[6] = statistics.framesWithPeaks ? statistics.continuity / static_cast<double>(statistics.framesWithPeaks) : 0.0;
  return f;
}

HarmonicKeyEstimator::HarmonicKeyEstimator(std::uint32_t rate, std::uint32_t channels,
                                           const HarmonicParameters& p, const HarmonicModel& model)
    : parameters(p), streamClassifier(model.stream), segmentClassifier(model.segment), factor(1),
      analysisRate(rate) {
  // Channels are checked before the rate, then the model's settings, so the first failing test
  // decides the message.
  if (channels == 0) throw Exception("Channels must be > 0");
  if (rate < SMALLEST_RATE) throw Exception("Frame rate must be at least 8000 Hz");
  // Weights learned from one set of settings mean nothing under another,
  // however close the results may look.
  if (model.settings != parameters) throw Exception("Key model was learned under other harmonic settings");
  // The analysis rate lies between 8000 and 16000 Hz whatever the input's:
  // the frames then span about the same time at every rate.
  factor = rate / SMALLEST_RATE;
  // Integer division: 44100 Hz gives factor 5 and analysis at 8820 Hz, 48000 Hz gives 6 and 8000
  // Hz, 15999 Hz gives 1 and stays at 15999 Hz.
  analysisRate = rate / factor;
  decimator = std::make_unique<DownmixDecimator>(channels, factor);
  fft = std::make_unique<FftAdapter>(parameters.frameSize);
  const WindowFunction windowFunction;
  window.resize(parameters.frameSize);
  for (std::uint32_t n = 0; n < parameters.frameSize; ++n)
    window[n] = windowFunction.window(TEMPORAL_WINDOW_HAMMING, static_cast<std::int32_t>(n),
                                      static_cast<std::int32_t>(parameters.frameSize));
  // Half a frame of leading zeros, so that frame n, starting at padded sample n * hop, is centred
  // on decimated sample n * hop and frame 0 on the first sample.
  buffer.assign(parameters.frameSize / 2, 0.0);
  // At least one frame, so the opening and closing histograms are never empty by construction once
  // a frame has peaks.
  edgeFrames = static_cast<std::uint64_t>(
      std::max(1.0, std::round(parameters.edgeSeconds * analysisRate / parameters.hopSize)));
  // A power ratio: 30 dB gives 0.001, so a frame below a thousandth of the loudest mean square so
  // far is skipped.
  if (parameters.quietDecibels > 0.0) quietShare = std::pow(10.0, -parameters.quietDecibels / 10.0);
  magnitudes.resize(parameters.frameSize / 2 + 1);
  // One more entry than magnitudes: prefix[k] holds the sum of magnitudes[0..k).
  prefix.resize(parameters.frameSize / 2 + 2);
}

HarmonicKeyEstimator::~HarmonicKeyEstimator() = default;

void HarmonicKeyEstimator::setSegmentFrames(std::uint64_t frames) { segmentFrames = frames; }

void HarmonicKeyEstimator::setWindowFrames(std::uint64_t frames) { windowFrames = frames; }

void HarmonicKeyEstimator::setRegionWindowFrames(std::uint64_t frames) { regionFrames = frames; }

void HarmonicKeyEstimator::setResearchPeakWeighting(std::function<void(std::vector<Peak>&)> weighting) {
  researchWeighting = std::move(weighting);
}

void HarmonicKeyEstimator::setResearchSpectrum(std::function<void(std::vector<double>&)> change) {
  researchSpectrum = std::move(change);
}

void HarmonicKeyEstimator::process(const float* samples, std::size_t count) {
  const std::size_t before = buffer.size();
  decimator->process(samples, count, buffer);
  decimatedCount += buffer.size() - before;
  analyseFrames(false);
}

void HarmonicKeyEstimator::finish() {
  // A second call does nothing, so the tail is never flushed or closed twice.
  if (ended) return;
  ended = true;
  const std::size_t before = buffer.size();
  decimator->flush(buffer);
  decimatedCount += buffer.size() - before;
  analyseFrames(true);
  // Closes the open segment even when it holds no frame, and adds it to the whole.
  closeSegmentsBefore(currentSegment + 1);
  if (windowFrames != 0) closeWindowsBefore(currentWindow + 1);
  if (regionFrames != 0) closeRegionWindowsBefore(currentRegionWindow + 1);
  // The closing, newest frame first.
  closing.clear();
  // closingNext is the oldest slot once the ring is full, so k = size - 1 reaches the newest; an
  // empty ring runs no step.
  for (std::size_t k = closingRing.size(); k-- > 0;) closing += closingRing[(closingNext + k) % closingRing.size()];
}

std::vector<HarmonicKeyEstimator::Segment> HarmonicKeyEstimator::takeFinishedSegments() {
  std::vector<Segment> taken;
  // Swapping hands the queued groups to the caller and leaves the queue empty for the next batch.
  taken.swap(finished);
  return taken;
}

std::vector<HarmonicKeyEstimator::Segment> HarmonicKeyEstimator::takeFinishedWindows() {
  std::vector<Segment> taken;
  taken.swap(finishedWindows);
  return taken;
}

std::vector<HarmonicKeyEstimator::Segment> HarmonicKeyEstimator::takeFinishedRegionWindows() {
  std::vector<Segment> taken;
  taken.swap(finishedRegionWindows);
  return taken;
}

KeyScores HarmonicKeyEstimator::classifySegment(const PitchSalience& salience) const {
  // Each segment is folded at its own tuning estimate.
  const PitchSalience::Chroma chroma = salience.fold(salience.tuning(), parameters.bassLimit);
  KeyFeatures features{};
  features[0] = chroma.all;
  features[1] = chroma.bass;
  return segmentClassifier.classify(features);
}

KeyFeatures HarmonicKeyEstimator::streamFeatures() const {
  const double tuning = whole.tuning();
  KeyFeatures features{};
  // All three parts fold at the whole stream's tuning, so their chroma bins line up; features hold
  // whole, opening and closing as all and bass pairs.
  const PitchSalience* parts[3] = {&whole, &opening, &closing};
  for (std::size_t i = 0; i < 3; ++i) {
    const PitchSalience::Chroma chroma = parts[i]->fold(tuning, parameters.bassLimit);
    features[2 * i] = chroma.all;
    features[2 * i + 1] = chroma.bass;
  }
  return features;
}

KeyScores HarmonicKeyEstimator::classifyStream() const { return streamClassifier.classify(streamFeatures()); }

void HarmonicKeyEstimator::closeSegmentsBefore(std::uint64_t index) {
  while (currentSegment < index) {
    // Every index up to the target is emitted, so a jump of several groups yields empty groups in
    // between.
    finished.push_back({currentSegment, segment, segmentStatistics});
    whole += segment;
    wholeStatistics += segmentStatistics;
    segment.clear();
    segmentStatistics = FrameStatistics();
    ++currentSegment;
  }
}

void HarmonicKeyEstimator::closeWindowsBefore(std::uint64_t index) {
  while (currentWindow < index) {
    finishedWindows.push_back({currentWindow, windowSalience, windowStatistics});
    windowSalience.clear();
    windowStatistics = FrameStatistics();
    ++currentWindow;
  }
}

void HarmonicKeyEstimator::closeRegionWindowsBefore(std::uint64_t index) {
  while (currentRegionWindow < index) {
    finishedRegionWindows.push_back({currentRegionWindow, regionSalience, regionStatistics});
    regionSalience.clear();
    regionStatistics = FrameStatistics();
    ++currentRegionWindow;
  }
}

void HarmonicKeyEstimator::analyseFrames(bool ending) {
  const std::uint64_t size = parameters.frameSize, hop = parameters.hopSize;
  for (;;) {
    // Frame nextFrame is centred on decimated sample nextFrame * hop.
    const std::uint64_t centre = nextFrame * hop;
    const std::uint64_t end = nextFrame * hop + size; // in padded samples
    const std::uint64_t have = bufferStart + buffer.size();
    if (end > have) {
      // Not ending, wait for more samples; ending, zero-pad only while the frame's centre is a
      // real sample, so the last frame analysed is the last one centred within the stream.
      if (!ending || centre >= decimatedCount) break;
      buffer.resize(static_cast<std::size_t>(end - bufferStart), 0.0);
    }
    // Groups are closed before the frame is analysed, so each frame counts toward the group that
    // holds its centre; centre * factor maps a decimated sample back to input frames, e.g. centre
    // 1000 at factor 6 is input frame 6000.
    if (segmentFrames != 0) closeSegmentsBefore(centre * factor / segmentFrames);
    if (windowFrames != 0) closeWindowsBefore(centre * factor / windowFrames);
    if (regionFrames != 0) closeRegionWindowsBefore(centre * factor / regionFrames);
    analyseFrame(buffer.data() + (nextFrame * hop - bufferStart));
    ++nextFrame;
  }
  // Samples before the next frame's start are never read again; the min guards a start beyond the
  // buffer's end.
  const std::uint64_t keepFrom = nextFrame * hop;
  if (keepFrom > bufferStart) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - bufferStart, buffer.size()));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferStart += drop;
  }
}

void HarmonicKeyEstimator::analyseFrame(const double* frame) {
  const std::uint32_t size = parameters.frameSize;
  double* input = fft->inputBuffer();
  double squares = 0.0;
  for (std::uint32_t n = 0; n < size; ++n) {
    input[n] = frame[n] * window[n];
    squares += frame[n] * frame[n];
  }
  // Every frame, quiet or not, counts toward the frame count and mean square, which the silence
  // test reads.
  FrameStatistics counted;
  counted.frames = 1;
  counted.meanSquares = squares / size;
  segmentStatistics += counted;
  if (windowFrames != 0) windowStatistics += counted;
  if (regionFrames != 0) regionStatistics += counted;
  // The quiet test is relative to the loudest frame so far, not to the whole stream.
  loudest = std::max(loudest, counted.meanSquares);
  if (counted.meanSquares < loudest * quietShare) {
    // Clearing the previous peaks stops continuity from bridging a skipped frame.
    previousPeakBins.clear();
    return;
  }
  fft->execute();
  const double* spectrum = fft->spectrumBuffer();
  const std::uint32_t bins = size / 2;
  double largest = 0.0;
  prefix[0] = 0.0;
  for (std::uint32_t k = 0; k <= bins; ++k) {
    const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
    magnitudes[k] = std::sqrt(re * re + im * im);
  }
  if (researchSpectrum) researchSpectrum(magnitudes);
  for (std::uint32_t k = 0; k <= bins; ++k) prefix[k + 1] = prefix[k] + magnitudes[k];
  const double binHz = static_cast<double>(analysisRate) / size;
  // low is at least 2 and high at most bins - 2, so the neighbours k - 1 and k + 1 read below are
  // always in range.
  const std::uint32_t low = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(parameters.lowestFrequency / binHz));
  const std::uint32_t high =
      std::min<std::uint32_t>(bins - 2, static_cast<std::uint32_t>(parameters.highestFrequency / binHz) + 1);
  for (std::uint32_t k = low; k <= high; ++k) largest = std::max(largest, magnitudes[k]);
  if (!(largest > 0.0)) {
    previousPeakBins.clear();
    return;
  }
  // floorDecibels is an amplitude ratio: 60 dB puts the floor at a thousandth of the largest
  // magnitude.
  const double floor = largest * std::pow(10.0, -parameters.floorDecibels / 20.0);
  const double spread = std::exp2(parameters.envelopeOctaves / 2.0);

  peaks.clear();
  peakBins.clear();
  double total = 0.0, strength = 0.0, continued = 0.0;
  std::size_t before = 0;
  for (std::uint32_t k = low; k <= high; ++k) {
    const double m = magnitudes[k];
    // A peak is strictly above its left neighbour, at least its right one, so a flat top counts
    // once, and above the floor.
    if (!(m > magnitudes[k - 1] && m >= magnitudes[k + 1] && m > floor)) continue;
    const std::uint32_t from = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(k / spread));
    const std::uint32_t to = std::min<std::uint32_t>(bins, static_cast<std::uint32_t>(k * spread) + 1);
    // The mean magnitude of bins from..to-1, spanning envelopeOctaves around k: with 1 octave the
    // spread is about 1.414 and k = 100 averages bins 70 to 141.
    const double envelope = (prefix[to] - prefix[from]) / (to - from);
    if (!(m > parameters.peakRatio * envelope)) continue;
    const double a = std::log(std::max(magnitudes[k - 1], 1e-300));
    const double b = std::log(m);
    const double c = std::log(std::max(magnitudes[k + 1], 1e-300));
    const double denominator = a - 2.0 * b + c;
    // Parabolic fit on log magnitudes: a negative curvature gives a vertex offset within half a
    // bin and a height at least b, so the interpolated magnitude is never below m.
    const double delta = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    const double magnitude = std::exp(b - 0.25 * (a - c) * delta);
    // The square root evens out loud and soft notes; each frame's weights
    // then sum to 1, so every moment votes alike.
    const double weight = std::sqrt(magnitude);
    if (!(weight > 0.0)) continue;
    peaks.push_back({(k + delta) * binHz, magnitude, envelope, weight});
    total += weight;
    strength += weight * std::log(magnitude / envelope);
    // Both lists ascend: one walk finds the last frame's peaks near this.
    while (before < previousPeakBins.size() && previousPeakBins[before] + 1 < k) ++before;
    // A peak continues if the last frame had a peak within one bin of it.
    if (before < previousPeakBins.size() && previousPeakBins[before] <= k + 1) continued += weight;
    peakBins.push_back(k);
  }
  previousPeakBins.swap(peakBins);
  // Frames whose weights sum to nothing add no peak statistics or salience.
  if (!(total > 0.0)) return;
  FrameStatistics peaked;
  peaked.framesWithPeaks = 1;
  peaked.peakStrength = strength / total;
  peaked.continuity = continued / total;
  segmentStatistics += peaked;
  if (windowFrames != 0) windowStatistics += peaked;
  if (regionFrames != 0) regionStatistics += peaked;
  double scale = 1.0 / total;
  // Every kept peak's magnitude exceeds peakRatio times its envelope, so the base is positive.
  if (parameters.frameStrength != 0.0)
    scale *= std::pow(strength / total - std::log(parameters.peakRatio), parameters.frameStrength);
  if (researchWeighting) {
    // A research weighting sets the weights itself, and they are used as given.
    researchWeighting(peaks);
    scale = 1.0;
  }
  frameSalience.clear();
  for (const Peak& p : peaks)
    frameSalience.addPeak(p.frequency, p.weight * scale, parameters.harmonics, parameters.decay);
  segment += frameSalience;
  if (windowFrames != 0) windowSalience += frameSalience;
  if (regionFrames != 0) regionSalience += frameSalience;
  // The opening holds the first edgeFrames frames that reach this point; quiet and peakless frames
  // do not count.
  if (openingFrames < edgeFrames) {
    opening += frameSalience;
    ++openingFrames;
  }
  if (closingRing.size() < edgeFrames) {
    closingRing.push_back(frameSalience);
  } else {
    // Once full, the newest frame overwrites the oldest and closingNext moves on to the next
    // oldest.
    closingRing[closingNext] = frameSalience;
    closingNext = (closingNext + 1) % closingRing.size();
  }
}

} // namespace Tonvera
