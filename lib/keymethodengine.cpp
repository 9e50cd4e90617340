/*
 * Splits interleaved samples into whole frames for a derived engine's addFrames, carrying a
 * partial frame's samples across calls. It also rejects blocks with non-finite samples, turns
 * scores into an estimate with confidence, and builds the engine for a method.
 */
#include "keymethodengine.h"

#include <algorithm>
#include <cstring>

#include <tonvera/exception.h>

#include "classickeyengine.h"
#include "harmonickeyengine.h"

namespace Tonvera {

KeyMethodEngine::KeyMethodEngine(std::uint32_t channelCount) : channels(channelCount) {}

KeyMethodEngine::~KeyMethodEngine() = default;

void KeyMethodEngine::add(const float* values, std::size_t count) {
  if (!partial.empty()) {
    // Example with 2 channels: partial holds 1 sample and 5 arrive, so take is 1. That completes
    // one frame for addFrames, and the remaining 4 form 2 whole frames below.
    const std::size_t take = std::min<std::size_t>(count, channels - partial.size());
    partial.insert(partial.end(), values, values + take);
    values += take;
    count -= take;
    // Too few samples to finish the frame: all were kept and nothing more is left to add.
    if (partial.size() < channels) return;
    addFrames(partial.data(), 1);
    partial.clear();
  }
  const std::size_t complete = count / channels;
  if (complete > 0) addFrames(values, complete);
  // Keeps the fewer than channels samples past the last whole frame, possibly none.
  partial.assign(values + complete * channels, values + count);
}

bool KeyMethodEngine::addFinite(const float* samples, std::size_t count) {
  // The whole block is tested first, so one NaN or infinity rejects it before any sample reaches
  // partial.
  if (!allFinite(samples, count)) return false;
  add(samples, count);
  return true;
}

bool KeyMethodEngine::allFinite(const float* values, std::size_t count) {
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

KeyEstimate keyEstimateOf(const KeyScores& scored) {
  KeyEstimate estimate;
  estimate.key = scored.key;
  estimate.scores = scored.scores;
  estimate.confidence = keyConfidence(scored.scores, scored.key);
  // Only silence sets a reason; any other key leaves the reason at its default.
  if (scored.key == KEY_SILENCE) estimate.reason = NoKeyReason::Silent;
  return estimate;
}

std::unique_ptr<KeyMethodEngine> makeKeyMethodEngine(Tonvera& facade, std::uint32_t frameRate,
                                                     std::uint32_t channels, const KeyAnalysisOptions& options) {
  switch (options.method) {
  case KeyMethod::Classic: return std::make_unique<ClassicKeyEngine>(facade, frameRate, channels, options);
  case KeyMethod::Harmonic: return std::make_unique<HarmonicKeyEngine>(frameRate, channels, options);
  }
  // Reached when options.method is neither case of the switch.
  throw Exception("Unknown key method");
}

} // namespace Tonvera
