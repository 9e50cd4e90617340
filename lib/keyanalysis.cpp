#include <tonvera/keyanalysis.h>

#include <algorithm>
#include <cstring>

#include <tonvera/audiodata.h>
#include <tonvera/constants.h>
#include <tonvera/exception.h>
#include <tonvera/harmonickeyestimator.h>
#include <tonvera/tonvera.h>
#include <tonvera/workspace.h>

namespace Tonvera {

namespace {

// The facade's low-pass filter starts afresh on every block it is given, so
// the classic numbers depend on where blocks begin: they are always handed
// on one whole segment at a time (as the stream filter reads them), or, with
// no segments, in blocks of this many frames.
constexpr std::uint64_t CHUNK_FRAMES = 1u << 20;
constexpr std::uint32_t SMALLEST_CLASSIC_RATE = 4348;

bool allFinite(const float* values, std::size_t count) {
  // A float is an infinity or a NaN when its magnitude bits exceed those of
  // the largest finite float; one comparison per value, in vectors.
  std::int32_t any = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    any |= static_cast<std::int32_t>((bits & 0x7fffffff) > 0x7f7fffff);
  }
  return any == 0;
}

KeyEstimate estimateOf(const KeyScores& scored) {
  KeyEstimate estimate;
  estimate.key = scored.key;
  estimate.scores = scored.scores;
  estimate.confidence = keyConfidence(scored.scores, scored.key);
  return estimate;
}

KeyEstimate classicEstimate(Workspace& workspace) {
  const std::vector<double> chroma = workspace.accumulatedChromagram->collapseToOneHop();
  const KeyClassifier classifier(toneProfileMajor(), toneProfileMinor());
  return estimateOf(classifier.classifyWithScores(chroma));
}

} // namespace

const char* keyMethodName(KeyMethod method) {
  return method == KeyMethod::Classic ? "classic" : "harmonic";
}

KeyMethod keyMethodOf(const std::string& name) {
  if (name == "classic") return KeyMethod::Classic;
  if (name == "harmonic") return KeyMethod::Harmonic;
  throw Exception(("Unknown key method: " + name).c_str());
}

double keyConfidence(const std::array<double, 24>& scores, musical_key_t key) {
  if (key < 0 || key >= KEY_SILENCE) return 0.0;
  const double best = scores[static_cast<std::size_t>(key)];
  if (!(best > 0.0)) return 0.0;
  double second = -1.0;
  for (std::size_t j = 0; j < scores.size(); ++j)
    if (j != static_cast<std::size_t>(key)) second = std::max(second, scores[j]);
  return std::min(1.0, std::max(0.0, (best - second) / best));
}

struct KeyAnalysis::State {
  State(Tonvera& f, std::uint32_t rate, std::uint32_t ch, const KeyAnalysisOptions& o)
      : facade(f), frameRate(rate), channels(ch), options(o) {
    pending.setFrameRate(rate);
    pending.setChannels(ch);
  }

  Tonvera& facade;
  std::uint32_t frameRate;
  std::uint32_t channels;
  KeyAnalysisOptions options;
  bool finished = false;
  // Whole frames handed on to the analyses.
  std::uint64_t frames = 0;
  // Samples not yet handed on: never past the end of the current segment.
  AudioData pending;
  std::uint64_t segmentStart = 0;
  std::vector<SegmentKeyEstimate> segments;

  Workspace whole;
  std::unique_ptr<Workspace> segment;

  std::unique_ptr<HarmonicKeyEstimator> harmonic;
  // Samples of a frame not yet complete.
  std::vector<float> carry;

  void addHarmonic(const float* values, std::size_t count) {
    if (!carry.empty()) {
      const std::size_t take = std::min<std::size_t>(count, channels - carry.size());
      carry.insert(carry.end(), values, values + take);
      values += take;
      count -= take;
      if (carry.size() < channels) return;
      harmonic->process(carry.data(), carry.size());
      carry.clear();
      ++frames;
    }
    const std::size_t complete = count - count % channels;
    harmonic->process(values, complete);
    frames += complete / channels;
    carry.assign(values + complete, values + count);
    collectHarmonicSegments(false);
  }

  void collectHarmonicSegments(bool ending) {
    for (HarmonicKeyEstimator::Segment& done : harmonic->takeFinishedSegments()) {
      if (options.segmentFrames == 0) continue;
      SegmentKeyEstimate s;
      s.firstFrame = done.index * options.segmentFrames;
      s.frameCount = std::min(options.segmentFrames, frames - std::min(frames, s.firstFrame));
      if (s.frameCount == 0) continue;
      if (ending && s.frameCount < options.segmentFrames && s.frameCount < options.shortestLastSegmentFrames)
        continue;
      s.estimate = estimateOf(harmonic->classifySegment(done.salience));
      segments.push_back(s);
    }
  }

  std::uint64_t nextBoundary() const {
    return options.segmentFrames != 0 ? segmentStart + options.segmentFrames : frames + CHUNK_FRAMES;
  }

  void handOn() {
    if (!mixed.empty()) {
      // The mono mix becomes the block: the facade would make the same
      // means itself, sum over the channels in order divided by their count.
      pending.setChannels(1);
      pending.addToSampleCount(static_cast<std::uint32_t>(mixed.size()));
      pending.resetIterators();
      pending.writeSamplesAtWriteIterator(mixed.data(), static_cast<std::uint32_t>(mixed.size()), 1);
      mixed.clear();
    }
    const std::uint64_t count = pending.getSampleCount() / pending.getChannels();
    if (count == 0) return;
    AudioData block;
    block.setFrameRate(frameRate);
    block.setChannels(channels);
    std::swap(block, pending);
    if (options.segmentFrames != 0) {
      facade.progressiveChromagram(block, whole);
      if (!segment) segment = std::make_unique<Workspace>();
      facade.progressiveChromagram(std::move(block), *segment);
    } else {
      facade.progressiveChromagram(std::move(block), whole);
    }
    frames += count;
    if (options.segmentFrames != 0 && frames == segmentStart + options.segmentFrames) closeSegment();
  }

  void closeSegment() {
    const std::uint64_t length = frames - segmentStart;
    if (segment && length > 0 &&
        (length == options.segmentFrames || length >= options.shortestLastSegmentFrames)) {
      facade.finalChromagram(*segment);
      SegmentKeyEstimate s;
      s.firstFrame = segmentStart;
      s.frameCount = length;
      s.estimate = classicEstimate(*segment);
      segments.push_back(s);
    }
    segment.reset();
    segmentStart = frames;
  }

  // Several channels for the classic method: mixed to mono as they arrive,
  // so a segment is held once, not once per channel.
  std::vector<double> mixed;

  void mixFrame(const float* frame) {
    double sum = 0.0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += static_cast<double>(frame[c]);
    mixed.push_back(sum / static_cast<double>(channels));
    if (frames + mixed.size() == nextBoundary()) handOn();
  }

  void addMixed(const float* values, std::size_t count) {
    while (count > 0) {
      if (!carry.empty() || count < channels) {
        const std::size_t take = std::min<std::size_t>(count, channels - carry.size());
        carry.insert(carry.end(), values, values + take);
        values += take;
        count -= take;
        if (carry.size() == channels) {
          mixFrame(carry.data());
          carry.clear();
        }
        continue;
      }
      const std::size_t complete = count / channels;
      for (std::size_t f = 0; f < complete; ++f) mixFrame(values + f * channels);
      values += complete * channels;
      count -= complete * channels;
    }
  }

  void add(const float* values, std::size_t count) {
    if (harmonic) return addHarmonic(values, count);
    if (channels > 1) return addMixed(values, count);
    while (count > 0) {
      const std::uint64_t room = (nextBoundary() - frames) * channels - pending.getSampleCount();
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
      pending.appendSamples(values, static_cast<std::uint32_t>(take));
      values += take;
      count -= take;
      if (take == room) handOn();
    }
  }
};

KeyAnalysis::KeyAnalysis(Tonvera& facade, std::uint32_t frameRate, std::uint32_t channels,
                         const KeyAnalysisOptions& options) {
  if (frameRate == 0) throw Exception("Frame rate must be > 0");
  if (channels == 0) throw Exception("Channels must be > 0");
  if (options.method == KeyMethod::Classic && frameRate < SMALLEST_CLASSIC_RATE)
    throw Exception("Frame rate must be >= 4348 to be analysed");
  // The estimator tests its own rate.
  std::unique_ptr<HarmonicKeyEstimator> harmonic;
  if (options.method == KeyMethod::Harmonic) {
    harmonic = std::make_unique<HarmonicKeyEstimator>(frameRate, channels);
    harmonic->setSegmentFrames(options.segmentFrames);
  }
  state = std::make_unique<State>(facade, frameRate, channels, options);
  state->harmonic = std::move(harmonic);
}

KeyAnalysis::~KeyAnalysis() = default;

void KeyAnalysis::addSamples(const float* samples, std::size_t count) {
  if (!addFiniteSamples(samples, count)) throw Exception("Cannot set sample to NaN");
}

bool KeyAnalysis::addFiniteSamples(const float* samples, std::size_t count) {
  State& s = *state;
  if (s.finished) throw Exception("Analysis is finished");
  // A mono block that stays inside the current segment (the stream filter's
  // chunks always do) is tested in the pass that converts it, which refuses
  // it whole; any other block is tested first.
  if (!s.harmonic && s.channels == 1 && count > 0) {
    const std::uint64_t room = s.nextBoundary() - s.frames - s.pending.getSampleCount();
    if (count <= room) {
      if (!s.pending.appendFiniteSamples(samples, static_cast<std::uint32_t>(count))) return false;
      if (count == room) s.handOn();
      return true;
    }
  }
  if (!allFinite(samples, count)) return false;
  s.add(samples, count);
  return true;
}

std::uint64_t KeyAnalysis::getFrameCount() const {
  if (state->harmonic) return state->frames;
  return state->frames + state->mixed.size() + state->pending.getSampleCount() / state->channels;
}

StreamKeyResult KeyAnalysis::finish() {
  State& s = *state;
  if (s.finished) throw Exception("Analysis is finished");
  s.finished = true;
  StreamKeyResult result;
  result.method = s.options.method;
  result.frameRate = s.frameRate;
  // A trailing partial frame is no audio.
  if (s.harmonic) {
    s.harmonic->finish();
    s.collectHarmonicSegments(true);
    result.whole = estimateOf(s.harmonic->classifyStream());
  } else {
    const std::uint32_t partial = s.pending.getSampleCount() % s.channels;
    if (partial != 0) s.pending.sliceSamplesFromBack(partial);
    s.handOn();
    if (s.options.segmentFrames != 0 && s.frames > s.segmentStart) s.closeSegment();
    if (s.frames > 0) {
      s.facade.finalChromagram(s.whole);
      result.whole = classicEstimate(s.whole);
    }
  }
  result.frameCount = s.frames;
  result.segments = std::move(s.segments);
  return result;
}

} // namespace Tonvera
