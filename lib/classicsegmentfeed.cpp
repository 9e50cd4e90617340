#include "classicsegmentfeed.h"

#include <algorithm>
#include <utility>

#include <tonvera/constants.h>
#include <tonvera/keyclassifier.h>
#include <tonvera/tonvera.h>
#include <tonvera/workspace.h>

#include "keymethodengine.h"

namespace Tonvera {

KeyEstimate ClassicSegmentFeed::classify(Tonvera& analyser, Workspace& workspace) {
  analyser.finalChromagram(workspace);
  const std::vector<double> chroma = workspace.accumulatedChromagram->collapseToOneHop();
  const KeyClassifier classifier(toneProfileMajor(), toneProfileMinor());
  return keyEstimateOf(classifier.classifyWithScores(chroma));
}

ClassicSegmentFeed::ClassicSegmentFeed(Tonvera& f, std::uint32_t frameRate, const SegmentBook& segments,
                                       Workspace* wholeStream)
    : facade(f), book(segments), whole(wholeStream) {
  pending.setFrameRate(frameRate);
  pending.setChannels(1);
}

ClassicSegmentFeed::~ClassicSegmentFeed() = default;

std::uint64_t ClassicSegmentFeed::room() const {
  const std::uint64_t end = book.active() ? book.firstFrameOf(current + 1) : handed + CHUNK_FRAMES;
  return end - handed - pending.getSampleCount();
}

void ClassicSegmentFeed::append(const float* values, std::size_t count) {
  while (count > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room(), count));
    pending.appendSamples(values, static_cast<std::uint32_t>(take));
    values += take;
    count -= take;
    handOnIfFull();
  }
}

void ClassicSegmentFeed::append(const double* values, std::size_t count) {
  while (count > 0) {
    const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(room(), count));
    const std::uint32_t before = pending.getSampleCount();
    pending.addToSampleCount(take);
    pending.resetIterators();
    pending.advanceWriteIterator(before);
    pending.writeSamplesAtWriteIterator(values, take, 1);
    values += take;
    count -= take;
    handOnIfFull();
  }
}

bool ClassicSegmentFeed::appendFinite(const float* values, std::size_t count) {
  if (!pending.appendFiniteSamples(values, static_cast<std::uint32_t>(count))) return false;
  handOnIfFull();
  return true;
}

std::uint64_t ClassicSegmentFeed::frameCount() const { return handed + pending.getSampleCount(); }

void ClassicSegmentFeed::handOnIfFull() {
  if (room() == 0) handOn();
}

void ClassicSegmentFeed::handOn() {
  const std::uint64_t count = pending.getSampleCount();
  if (count == 0) return;
  AudioData block;
  block.setFrameRate(pending.getFrameRate());
  block.setChannels(1);
  std::swap(block, pending);
  if (book.active()) {
    if (whole) facade.progressiveChromagram(block, *whole);
    if (!segment) segment = std::make_unique<Workspace>();
    facade.progressiveChromagram(std::move(block), *segment);
  } else if (whole) {
    facade.progressiveChromagram(std::move(block), *whole);
  }
  handed += count;
  if (book.active() && handed == book.firstFrameOf(current + 1)) closeSegment();
}

void ClassicSegmentFeed::closeSegment() {
  book.close(current, handed, [this] { return classify(facade, *segment); });
  segment.reset();
  ++current;
}

std::vector<SegmentKeyEstimate> ClassicSegmentFeed::finish() {
  handOn();
  if (book.active() && handed > book.firstFrameOf(current)) closeSegment();
  return book.take();
}

} // namespace Tonvera
