#ifndef TONVERA_CLASSICSEGMENTFEED_H
#define TONVERA_CLASSICSEGMENTFEED_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <tonvera/keyanalysis.h>
#include <tonvera/lowpassfilter.h>

#include "lowpassfilterprivate.h"
#include "segmentbook.h"

namespace Tonvera {

class FftAdapter;
class Tonvera;
class Workspace;

// Hands a mono stream to the facade for the classic method, cut where a
// segment book says: every segment to a workspace of its own, finished and
// classified at its end, and the same blocks, if asked, to the whole
// stream's workspace, which so sees the segments as one unbroken signal.
// Without segments it feeds only the whole stream's workspace, in blocks of
// CHUNK_FRAMES.
//
// The facade's low-pass filter starts afresh on every block it is given, so
// where blocks begin and end is part of the classic numbers. The feed does
// the facade's preprocessing itself, with the facade's filter design and
// arithmetic, block by block as the samples arrive, and hands the facade
// only the decimated audio: no block is held at the input rate. Where the
// whole stream's block starts with the segment's (no samples held back in
// front of it), the two blocks are the same samples trimmed alike, and one
// filter serves both workspaces.
class ClassicSegmentFeed {
public:
  static constexpr std::uint64_t CHUNK_FRAMES = 1u << 20;

  // The facade and the whole stream's workspace (none: null) must outlive
  // the feed. Throws Exception "Frame rate must be >= 4348 to be analysed"
  // (the facade's message) for a rate the facade cannot analyse.
  ClassicSegmentFeed(Tonvera& facade, std::uint32_t frameRate, const SegmentBook& book, Workspace* whole);
  ~ClassicSegmentFeed();
  ClassicSegmentFeed(const ClassicSegmentFeed&) = delete;
  ClassicSegmentFeed& operator=(const ClassicSegmentFeed&) = delete;

  // Frames that fit before the current segment (or chunk) is handed on.
  std::uint64_t room() const;
  // Adds mono samples, all finite, handing on every segment they complete.
  void append(const float* samples, std::size_t count);
  void append(const double* samples, std::size_t count);
  // Adds count samples, at most room(), converting and testing them in one
  // pass: a block with an infinity or a NaN is refused (false) and nothing
  // changes.
  bool appendFinite(const float* samples, std::size_t count);

  // Frames added, handed on or not.
  std::uint64_t frameCount() const;
  // Hands on what is held, closes the last segment and returns the
  // segments' keys; the whole stream's workspace is left ready for
  // classify().
  std::vector<SegmentKeyEstimate> finish();

  // Finishes a workspace's chromagram and returns its key: the cosine
  // similarity against the two fixed profiles.
  static KeyEstimate classify(Tonvera& analyser, Workspace& workspace);

private:
  // Adds samples that fit in the current block.
  template <typename T> void add(const T* samples, std::size_t count);
  // add() in pieces that never cross a block's end, each handed on when full.
  template <typename T> void appendInBlocks(const T* samples, std::size_t count);
  void startBlock();
  // Analyses a workspace's buffered audio, which the filter's outputs went
  // straight into, once enough frames are there (always when final).
  void deliver(Workspace& workspace, bool final);
  void handOnIfFull();
  void handOn();
  void closeSegment();

  // Where the block filter's outputs go: the first workspace (the segment's,
  // or the whole stream's when there are no segments), mirrored into the
  // whole stream's when its block coincides with the segment's, and the
  // whole stream's own outputs when it does not (apart).
  struct Destinations {
    Workspace& first;
    bool apart;
    DecimatorOutput outputs;
    std::optional<DecimatorOutput> wholeOutputs;
    DecimatorOutput* wholeOwn() { return apart ? &*wholeOutputs : nullptr; }
  };
  Destinations destinations();

  Tonvera& facade;
  SegmentBook book;
  Workspace* whole;
  std::uint32_t frameRate;
  std::uint32_t decimatedRate;
  // The facade's filter design at this rate.
  LowPassFilter filter;
  // The current block's filter: the segment's, or the whole stream's when
  // there are no segments. When the whole stream's block starts with
  // samples the last one left behind, it runs as the filter's second block.
  StreamingDecimator blockFilter;
  bool sharing = false;
  // Samples the whole stream's last block left out, to go in front of its
  // next block (or, at the end, to be flushed by the facade).
  std::vector<double> wholeHeld;
  std::vector<double> trimmed;
  // Frames in blocks already ended, and in the current block.
  std::uint64_t handed = 0;
  std::uint64_t inBlock = 0;
  std::uint64_t current = 0;
  std::unique_ptr<Workspace> segment;
  // The last segment's transform, handed to the next segment's workspace
  // rather than planned again with buffers of its own (a third of a
  // megabyte, allocated and cleared) for every segment; the same plan gives
  // the same numbers.
  std::unique_ptr<FftAdapter> spareFft;
};

} // namespace Tonvera

#endif
