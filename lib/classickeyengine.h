#ifndef TONVERA_CLASSICKEYENGINE_H
#define TONVERA_CLASSICKEYENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tonvera/workspace.h>

#include "classicsegmentfeed.h"
#include "keymethodengine.h"

namespace Tonvera {

// The classic method: the facade's chromagram and the two fixed profiles,
// the stream filter's numbers bit for bit. Several channels are mixed to
// mono as they arrive, exactly as the facade would mix them (their sum in
// order over their count), so a segment is held once, not once per channel.
// One feed cuts the mono stream into segments and also feeds the whole
// stream's workspace; windows, when asked for, need blocks cut at their own
// boundaries and so a second feed, with its own workspace and up to one
// window of mono audio.
class ClassicKeyEngine final : public KeyMethodEngine {
public:
  // Throws Exception "Frame rate must be >= 4348 to be analysed" (the
  // facade's message) for a rate the facade cannot analyse.
  ClassicKeyEngine(Tonvera& facade, std::uint32_t frameRate, std::uint32_t channels,
                   const KeyAnalysisOptions& options);
  ~ClassicKeyEngine() override;

  bool addFinite(const float* samples, std::size_t count) override;
  std::uint64_t frameCount() const override;
  StreamKeyResult finish() override;

protected:
  void addFrames(const float* frames, std::size_t count) override;

private:
  void mix(const float* frames, std::size_t count);

  Tonvera& facade;
  Workspace whole;
  ClassicSegmentFeed segments;
  std::unique_ptr<ClassicSegmentFeed> windows;
  // Mono mix of the frames being handed to the feeds.
  std::vector<double> mixed;
};

} // namespace Tonvera

#endif
