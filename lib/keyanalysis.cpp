/*
 * Names and parses key methods, words the no-key reasons, scores how clearly a key leads, and
 * drives one streamed analysis. KeyAnalysis keeps its method, frame rate and engine in a private
 * State. Samples go to the engine until finish(), which stamps the result with method and frame
 * rate and marks the state finished, so any later add or finish throws.
 */
#include <tonvera/keyanalysis.h>

#include <algorithm>

#include <tonvera/exception.h>
#include <tonvera/harmonickeyestimator.h>

#include "keymethodengine.h"

namespace Tonvera {

const char* keyMethodName(KeyMethod method) {
  // Any method other than Classic is named harmonic.
  return method == KeyMethod::Classic ? "classic" : "harmonic";
}

KeyMethod keyMethodOf(const std::string& name) {
  if (name == "classic") return KeyMethod::Classic;
  if (name == "harmonic") return KeyMethod::Harmonic;
  throw Exception(("Unknown key method: " + name).c_str());
}

const char* noKeyReasonText(NoKeyReason reason) {
  switch (reason) {
  case NoKeyReason::Silent: return "silent";
  case NoKeyReason::NoTonalContent: return "no tonal content";
  case NoKeyReason::None: break;
  }
  // None, and any value outside the enum, gives an empty text.
  return "";
}

double highKeyConfidence() { return tonalityModel().highConfidence; }

// Confidence is the key's lead over the best other score, as a share of its own score: a score of
// 0.6 with a runner-up of 0.2 gives (0.6 - 0.2) / 0.6 ≈ 0.67.
double keyConfidence(const std::array<double, 24>& scores, musical_key_t key) {
  if (key < 0 || key >= KEY_SILENCE) return 0.0;
  const double best = scores[static_cast<std::size_t>(key)];
  // Written as !(best > 0) so that a NaN score also gives 0.
  if (!(best > 0.0)) return 0.0;
  double second = -1.0;
  for (std::size_t j = 0; j < scores.size(); ++j)
    if (j != static_cast<std::size_t>(key)) second = std::max(second, scores[j]);
  return std::min(1.0, std::max(0.0, (best - second) / best));
}

struct KeyAnalysis::State {
  KeyMethod method;
  std::uint32_t frameRate;
  std::unique_ptr<KeyMethodEngine> engine;
  bool finished = false;
};

KeyAnalysis::KeyAnalysis(Tonvera& facade, std::uint32_t frameRate, std::uint32_t channels,
                         const KeyAnalysisOptions& options) {
  if (frameRate == 0) throw Exception("Frame rate must be > 0");
  if (channels == 0) throw Exception("Channels must be > 0");
  // Each method tests the rates it can analyse.
  state = std::make_unique<State>(
      State{options.method, frameRate, makeKeyMethodEngine(facade, frameRate, channels, options), false});
}

KeyAnalysis::~KeyAnalysis() = default;

void KeyAnalysis::addSamples(const float* samples, std::size_t count) {
  // The engine's false return is turned into an exception here.
  if (!addFiniteSamples(samples, count)) throw Exception("Cannot set sample to NaN");
}

bool KeyAnalysis::addFiniteSamples(const float* samples, std::size_t count) {
  if (state->finished) throw Exception("Analysis is finished");
  return state->engine->addFinite(samples, count);
}

std::uint64_t KeyAnalysis::getFrameCount() const { return state->engine->frameCount(); }

StreamKeyResult KeyAnalysis::finish() {
  if (state->finished) throw Exception("Analysis is finished");
  // Marked before the engine runs, so a finish() that throws still cannot be retried.
  state->finished = true;
  StreamKeyResult result = state->engine->finish();
  result.method = state->method;
  result.frameRate = state->frameRate;
  return result;
}

} // namespace Tonvera
