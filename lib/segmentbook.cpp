/*
 * Places segments by frame and keeps the keys of those that count. close() calls the estimate only
 * for a kept segment, and take() hands the list over, leaving it empty.
 */
#include "segmentbook.h"

#include <algorithm>

namespace Tonvera {

SegmentBook::SegmentBook(std::uint64_t segmentLength, std::uint64_t shortest)
    : length(segmentLength), shortestLast(shortest) {}

std::uint64_t SegmentBook::frameCountOf(std::uint64_t index, std::uint64_t frames) const {
  const std::uint64_t first = firstFrameOf(index);
  // Length 100 and 250 frames: segment 2 has 50 frames, segment 3 none.
  return frames > first ? std::min(length, frames - first) : 0;
}

bool SegmentBook::keeps(std::uint64_t index, std::uint64_t frames) const {
  if (!active()) return false;
  const std::uint64_t count = frameCountOf(index, frames);
  return count > 0 && (count == length || count >= shortestLast);
}

std::vector<SegmentKeyEstimate> SegmentBook::take() {
  std::vector<SegmentKeyEstimate> taken;
  taken.swap(estimates);
  return taken;
}

} // namespace Tonvera
