#ifndef TONVERA_CLASSICSEGMENTFEED_H
#define TONVERA_CLASSICSEGMENTFEED_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tonvera/audiodata.h>
#include <tonvera/keyanalysis.h>

#include "segmentbook.h"

namespace Tonvera {

class Tonvera;
class Workspace;

// Hands a mono stream to the facade for the classic method, cut where a
// segment book says: every segment at once to a workspace of its own,
// finished and classified at its end, and the same blocks, if asked, to the
// whole stream's workspace, which so sees the segments as one unbroken
// signal. Without segments it feeds only the whole stream's workspace, in
// blocks of CHUNK_FRAMES.
//
// The facade's low-pass filter starts afresh on every block it is given, so
// where blocks begin is part of the classic numbers: a feed holds up to one
// segment (or chunk) of mono audio and hands it on whole, however the
// samples arrived.
class ClassicSegmentFeed {
public:
  static constexpr std::uint64_t CHUNK_FRAMES = 1u << 20;

  // The facade and the whole stream's workspace (none: null) must outlive
  // the feed.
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
  // segments' keys.
  std::vector<SegmentKeyEstimate> finish();

  // Finishes a workspace's chromagram and returns its key: the cosine
  // similarity against the two fixed profiles.
  static KeyEstimate classify(Tonvera& analyser, Workspace& workspace);

private:
  void handOnIfFull();
  void handOn();
  void closeSegment();

  Tonvera& facade;
  SegmentBook book;
  Workspace* whole;
  // Samples not yet handed on: never past the end of the current segment.
  AudioData pending;
  std::uint64_t handed = 0;
  std::uint64_t current = 0;
  std::unique_ptr<Workspace> segment;
};

} // namespace Tonvera

#endif
