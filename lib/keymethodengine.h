#ifndef TONVERA_KEYMETHODENGINE_H
#define TONVERA_KEYMETHODENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tonvera/keyanalysis.h>

namespace Tonvera {

// One key method's side of KeyAnalysis: it takes the stream as it arrives
// and returns the whole stream's, the segments' and the windows' keys, all
// independent of the block sizes. KeyAnalysis checks what is common to every
// method (rate and channels above 0, nothing after the end), so a new method
// is one more engine and one more case in makeKeyMethodEngine.
class KeyMethodEngine {
public:
  explicit KeyMethodEngine(std::uint32_t channels);
  virtual ~KeyMethodEngine();
  KeyMethodEngine(const KeyMethodEngine&) = delete;
  KeyMethodEngine& operator=(const KeyMethodEngine&) = delete;

  // Adds count interleaved samples (whole frames or not) when every one is
  // finite; otherwise returns false having changed nothing. Tests the block
  // first, then add(); an engine that copies the samples anyway may test
  // them in that pass instead.
  virtual bool addFinite(const float* samples, std::size_t count);
  // Whole frames added so far.
  virtual std::uint64_t frameCount() const = 0;
  // Ends the stream, dropping a trailing partial frame, and returns its frame
  // count, whole-stream key, segments and windows (the method and the rate
  // are the caller's). Called once.
  virtual StreamKeyResult finish() = 0;

protected:
  // Adds samples known to be finite, whole frames or not: whole frames go on
  // to addFrames, a trailing partial frame waits for the rest of its samples
  // (and is no audio if the stream ends first).
  void add(const float* samples, std::size_t count);
  // Adds count whole interleaved frames.
  virtual void addFrames(const float* frames, std::size_t count) = 0;

  static bool allFinite(const float* samples, std::size_t count);

  const std::uint32_t channels;

private:
  // Samples of a frame not yet complete.
  std::vector<float> partial;
};

// An estimate of scores a method chose a key from, with its confidence.
KeyEstimate keyEstimateOf(const KeyScores& scored);

// The engine of options.method; throws what that engine's constructor throws
// (a frame rate the method cannot analyse). Rate and channels are above 0.
std::unique_ptr<KeyMethodEngine> makeKeyMethodEngine(Tonvera& facade, std::uint32_t frameRate,
                                                     std::uint32_t channels, const KeyAnalysisOptions& options);

} // namespace Tonvera

#endif
