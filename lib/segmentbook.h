#ifndef TONVERA_SEGMENTBOOK_H
#define TONVERA_SEGMENTBOOK_H

#include <cstdint>
#include <utility>
#include <vector>

#include <tonvera/keyanalysis.h>

namespace Tonvera {

// The rules of the analysis layer's segments, and of its windows, which are
// segments of another length: segment i holds the stream's frames
// [i * length, (i + 1) * length), the last one cut short by the stream's end.
// A full segment always gets a key of its own; the last, shorter one only
// when it holds at least shortestLast frames; an empty one never. With a
// length of 0 there are no segments and closing one records nothing.
//
// Which analysis work belongs to a segment is the method's affair (the
// classic one hands each segment's samples on at once, the harmonic one
// counts an analysis frame where its centre lies); the book only says where
// segments lie and keeps the keys of those that count.
class SegmentBook {
public:
  SegmentBook(std::uint64_t length, std::uint64_t shortestLast);

  bool active() const { return length != 0; }
  std::uint64_t getLength() const { return length; }
  // The segment a frame lies in; an active book only.
  std::uint64_t indexOf(std::uint64_t frame) const { return frame / length; }
  std::uint64_t firstFrameOf(std::uint64_t index) const { return index * length; }
  // Frames of segment `index` among the stream's first `frames`.
  std::uint64_t frameCountOf(std::uint64_t index, std::uint64_t frames) const;
  // Whether segment `index` gets a key of its own, the stream holding
  // `frames` frames. A segment is asked about only once it is complete or
  // the stream has ended, so a short one is always the last.
  bool keeps(std::uint64_t index, std::uint64_t frames) const;

  // Closes segment `index` (in order), the stream holding `frames` frames:
  // when the segment counts, estimate() gives its key, which joins the list;
  // otherwise estimate is never called.
  template <typename Estimate>
  void close(std::uint64_t index, std::uint64_t frames, Estimate&& estimate) {
    if (!keeps(index, frames)) return;
    SegmentKeyEstimate s;
    s.firstFrame = firstFrameOf(index);
    s.frameCount = frameCountOf(index, frames);
    s.estimate = std::forward<Estimate>(estimate)();
    estimates.push_back(s);
  }

  // The keys recorded so far, in stream order, handed over.
  std::vector<SegmentKeyEstimate> take();

private:
  std::uint64_t length;
  std::uint64_t shortestLast;
  std::vector<SegmentKeyEstimate> estimates;
};

} // namespace Tonvera

#endif
