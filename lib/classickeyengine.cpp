#include "classickeyengine.h"

#include <algorithm>

#include <tonvera/exception.h>
#include <tonvera/tonvera.h>

namespace Tonvera {

namespace {

constexpr std::uint32_t SMALLEST_RATE = 4348;
// Frames mixed at a time before they go to the feeds.
constexpr std::size_t MIX_FRAMES = 4096;

std::uint32_t analysableRate(std::uint32_t frameRate) {
  if (frameRate < SMALLEST_RATE) throw Exception("Frame rate must be >= 4348 to be analysed");
  return frameRate;
}

} // namespace

ClassicKeyEngine::ClassicKeyEngine(Tonvera& f, std::uint32_t frameRate, std::uint32_t channelCount,
                                   const KeyAnalysisOptions& options)
    : KeyMethodEngine(channelCount), facade(f),
      segments(f, analysableRate(frameRate), SegmentBook(options.segmentFrames, options.shortestLastSegmentFrames),
               &whole) {
  if (options.windowFrames != 0)
    windows = std::make_unique<ClassicSegmentFeed>(
        f, frameRate, SegmentBook(options.windowFrames, options.shortestLastSegmentFrames), nullptr);
}

ClassicKeyEngine::~ClassicKeyEngine() = default;

bool ClassicKeyEngine::addFinite(const float* samples, std::size_t count) {
  // A mono block that stays inside the current segment (the stream filter's
  // chunks always do) is tested in the pass that converts it, which refuses
  // it whole; any other block is tested first.
  if (channels == 1 && !windows && count > 0 && count <= segments.room())
    return segments.appendFinite(samples, count);
  return KeyMethodEngine::addFinite(samples, count);
}

void ClassicKeyEngine::addFrames(const float* values, std::size_t count) {
  if (channels == 1) {
    segments.append(values, count);
    if (windows) windows->append(values, count);
    return;
  }
  mix(values, count);
}

void ClassicKeyEngine::mix(const float* frames, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, MIX_FRAMES);
    mixed.resize(take);
    for (std::size_t f = 0; f < take; ++f) {
      const float* frame = frames + f * channels;
      double sum = 0.0;
      for (std::uint32_t c = 0; c < channels; ++c) sum += static_cast<double>(frame[c]);
      mixed[f] = sum / static_cast<double>(channels);
    }
    segments.append(mixed.data(), take);
    if (windows) windows->append(mixed.data(), take);
    frames += take * channels;
    count -= take;
  }
}

std::uint64_t ClassicKeyEngine::frameCount() const { return segments.frameCount(); }

StreamKeyResult ClassicKeyEngine::finish() {
  // A trailing partial frame is no audio.
  StreamKeyResult result;
  result.segments = segments.finish();
  if (windows) result.windows = windows->finish();
  result.frameCount = segments.frameCount();
  if (result.frameCount > 0) result.whole = ClassicSegmentFeed::classify(facade, whole);
  return result;
}

} // namespace Tonvera
