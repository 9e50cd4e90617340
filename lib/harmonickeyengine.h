#ifndef TONVERA_HARMONICKEYENGINE_H
#define TONVERA_HARMONICKEYENGINE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <tonvera/harmonickeyestimator.h>
#include <tonvera/keyregions.h>

#include "keymethodengine.h"
#include "segmentbook.h"

namespace Tonvera {

// The harmonic method: one HarmonicKeyEstimator sees the stream once. Its
// analysis frames fall into segments, and into windows, by their centres;
// a segment's or window's key comes from its own frames through the segment
// model, the whole stream's from all of them through the stream model.
// Memory is flat in the stream's length, windows or not.
class HarmonicKeyEngine final : public KeyMethodEngine {
public:
  // Throws Exception "Frame rate must be at least 8000 Hz" (the
  // estimator's) for a lower rate.
  HarmonicKeyEngine(std::uint32_t frameRate, std::uint32_t channels, const KeyAnalysisOptions& options);
  ~HarmonicKeyEngine() override;

  std::uint64_t frameCount() const override { return frames; }
  StreamKeyResult finish() override;

protected:
  void addFrames(const float* frames, std::size_t count) override;

private:
  void collect();
  // Hands the decoder the evidence of every region window whose neighbours
  // have arrived (all of them once the stream has ended).
  void feedRegions(bool ending);


  HarmonicKeyEstimator estimator;
  SegmentBook segments;
  SegmentBook windows;
  std::uint64_t frames = 0;
  // Key regions: the region windows still needed as a neighbour or not yet
  // decoded (at most 2 * context + 1), the next one to decode, and the
  // decoder (which keeps the regions it has settled until the end).
  std::unique_ptr<KeyRegionDecoder> regionDecoder;
  std::uint64_t regionStepFrames = 0;
  std::deque<HarmonicKeyEstimator::Segment> regionWindows;
  std::uint64_t nextRegionStep = 0;
};

} // namespace Tonvera

#endif
