/*
 * Cuts a mono stream into the blocks the classic method analyses, and runs the facade's low-pass
 * filter and decimation on each block as samples arrive. add() starts a block on its first sample
 * and feeds the block filter a slice at a time. deliver() lets the facade analyse the decimated
 * audio once enough of it has built up. handOn() ends the block, passing the samples the filter
 * trimmed either to the segment or to the whole stream's next block. When a segment's last frame
 * is handed on, closeSegment() classifies it and keeps its transform for the next segment.
 */
#include "classicsegmentfeed.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <tonvera/constants.h>
#include <tonvera/exception.h>
#include <tonvera/keyclassifier.h>
#include <tonvera/tonvera.h>
#include <tonvera/workspace.h>

#include "classicdesign.h"
#include "keymethodengine.h"

namespace Tonvera {

// Finishes the workspace's chromagram, collapses it into a single chroma vector and scores that
// vector against the major and minor profiles.
KeyEstimate ClassicSegmentFeed::classify(Tonvera& analyser, Workspace& workspace) {
  analyser.finalChromagram(workspace);
  const std::vector<double> chroma = workspace.accumulatedChromagram->collapseToOneHop();
  const KeyClassifier classifier(toneProfileMajor(), toneProfileMinor());
  return keyEstimateOf(classifier.classifyWithScores(chroma));
}

namespace {

// Enough buffered audio for several frames: the facade's analysis is called
// for a batch of frames rather than for each few samples.
constexpr std::uint32_t ANALYSE_FROM = ANALYSIS_FRAME_SIZE + 8 * ANALYSIS_HOP_SIZE;

// A factor of 0 marks a rate the facade cannot analyse. Throwing here also keeps the constructor's
// rate / factor from dividing by zero.
std::uint32_t analysableFactor(std::uint32_t frameRate) {
  const std::uint32_t f = detail::classicDecimationFactor(frameRate);
  if (f == 0) throw Exception("Frame rate must be >= 4348 to be analysed");
  return f;
}

} // namespace

ClassicSegmentFeed::ClassicSegmentFeed(Tonvera& f, std::uint32_t rate, const SegmentBook& segments,
                                       Workspace* wholeStream)
    : facade(f), book(segments), whole(wholeStream), frameRate(rate),
      decimatedRate(rate / analysableFactor(rate)),
      filter(Tonvera::LOW_PASS_ORDER, rate, detail::classicCornerFrequency(),
             Tonvera::LOW_PASS_FFT_FRAME_SIZE),
      blockFilter(filter, analysableFactor(rate), detail::bestKernelLevel()) {}

ClassicSegmentFeed::~ClassicSegmentFeed() = default;

std::uint64_t ClassicSegmentFeed::room() const {
  // A block ends either at the next segment's first frame or CHUNK_FRAMES after the last hand-on.
  // For example, if the next segment starts at frame 1000, with handed 0 and 300 frames in the
  // block, room is 700.
  const std::uint64_t end = book.active() ? book.firstFrameOf(current + 1) : handed + CHUNK_FRAMES;
  return end - handed - inBlock;
}

template <typename T> void ClassicSegmentFeed::appendInBlocks(const T* values, std::size_t count) {
  while (count > 0) {
    // Taking at most room() means no block runs past its end, and handOnIfFull() ends the block as
    // soon as room reaches 0.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room(), count));
    add(values, take);
    values += take;
    count -= take;
    handOnIfFull();
  }
}

void ClassicSegmentFeed::append(const float* values, std::size_t count) { appendInBlocks(values, count); }

void ClassicSegmentFeed::append(const double* values, std::size_t count) { appendInBlocks(values, count); }

bool ClassicSegmentFeed::appendFinite(const float* values, std::size_t count) {
  // The whole block is tested before any of it is added, so a refused block leaves the feed
  // unchanged. Nothing here splits the block, which is why callers keep count within room().
  if (!detail::allFinite(blockFilter.kernelLevel(), values, count)) return false;
  add(values, count);
  handOnIfFull();
  return true;
}

std::uint64_t ClassicSegmentFeed::frameCount() const { return handed + inBlock; }

void ClassicSegmentFeed::startBlock() {
  if (book.active()) {
    segment = std::make_unique<Workspace>();
    segment->analysisFft = std::move(spareFft);
    deliver(*segment, false);
    // The whole stream shares the segment's filter only when its previous block left nothing
    // behind. Otherwise the held samples go into the filter ahead of the block.
    sharing = whole && wholeHeld.empty();
    if (whole && !sharing)
      blockFilter.begin(wholeHeld.data(), wholeHeld.size());
    else
      blockFilter.begin();
    if (whole) deliver(*whole, false);
  } else if (whole) {
    // Without segments, the held samples are filtered first, straight into the whole stream's
    // decimated audio.
    blockFilter.begin();
    DecimatorOutput wholeOutputs(whole->decimatedAudio, decimatedRate);
    blockFilter.add(wholeHeld.data(), wholeHeld.size(), wholeOutputs);
    deliver(*whole, false);
  }
  // The held samples are now inside the filter and must not be fed again.
  wholeHeld.clear();
}

template <typename T> void ClassicSegmentFeed::add(const T* values, std::size_t count) {
  if (count == 0) return;
  if (inBlock == 0) startBlock();
  inBlock += count;
  // With neither segments nor a whole-stream workspace, samples are only counted.
  if (!book.active() && !whole) return;
  Destinations to = destinations();
  // A slice at a time, so that the buffered audio is analysed as it grows.
  for (std::size_t done = 0; done < count;) {
    const std::size_t take = std::min(count - done, StreamingDecimator::SLICE);
    blockFilter.add(values + done, take, to.outputs, to.wholeOwn());
    deliver(to.first, false);
    if (book.active() && whole) deliver(*whole, false);
    done += take;
  }
}

ClassicSegmentFeed::Destinations ClassicSegmentFeed::destinations() {
  Workspace& first = book.active() ? *segment : *whole;
  // Apart means the whole stream has its own outputs, because its block began with held samples
  // the segment's block lacks.
  const bool apart = book.active() && whole && !sharing;
  Destinations to{first, apart,
                  DecimatorOutput(first.decimatedAudio, decimatedRate,
                                  book.active() && whole && sharing ? &whole->decimatedAudio : nullptr),
                  std::nullopt};
  if (apart) to.wholeOutputs.emplace(whole->decimatedAudio, decimatedRate);
  return to;
}

void ClassicSegmentFeed::deliver(Workspace& workspace, bool final) {
  // A workspace given no outputs yet takes the format all the same, as an
  // empty append gives it.
  LowPassFilterPrivate::appendMono(workspace.decimatedAudio, decimatedRate, nullptr, 0);
  // Analysis waits for one analysis frame plus eight hops of decimated audio, so the facade works
  // on batches of frames. A final call analyses whatever remains.
  if (final || workspace.decimatedAudio.getSampleCount() >= ANALYSE_FROM)
    facade.chromagramOfBufferedAudio(workspace);
}

void ClassicSegmentFeed::handOnIfFull() {
  if (room() == 0) handOn();
}

void ClassicSegmentFeed::handOn() {
  if (inBlock == 0) return;
  if (book.active() || whole) {
    Destinations to = destinations();
    const bool apart = to.apart;
    // Ending the block fills trimmed with the samples the filter left out. When apart, the whole
    // stream's own leftovers go to wholeHeld.
    blockFilter.end(to.outputs, trimmed, to.wholeOwn(), apart ? &wholeHeld : nullptr);
    deliver(to.first, true);
    if (book.active()) {
      if (!trimmed.empty())
        LowPassFilterPrivate::appendMono(segment->heldBackAudio, frameRate, trimmed.data(),
                                         trimmed.size());
      if (whole) deliver(*whole, true);
    }
    // When shared, the segment's trimmed samples are also the whole stream's leftovers, to go in
    // front of its next block.
    if (whole && !apart) wholeHeld = trimmed;
  }
  handed += inBlock;
  inBlock = 0;
  // The segment closes only when a block ends exactly at the next segment's first frame.
  if (book.active() && handed == book.firstFrameOf(current + 1)) closeSegment();
}

void ClassicSegmentFeed::closeSegment() {
  book.close(current, handed, [this] { return classify(facade, *segment); });
  // The transform is taken after book.close(), since classifying still uses the segment's
  // workspace.
  spareFft = std::move(segment->analysisFft);
  segment.reset();
  ++current;
}

std::vector<SegmentKeyEstimate> ClassicSegmentFeed::finish() {
  handOn();
  // A last segment that got any frames since the previous close is closed here, even if it is
  // short.
  if (book.active() && handed > book.firstFrameOf(current)) closeSegment();
  // The facade flushes what the whole stream's last block left out.
  if (whole && !wholeHeld.empty()) {
    LowPassFilterPrivate::appendMono(whole->heldBackAudio, frameRate, wholeHeld.data(), wholeHeld.size());
    wholeHeld.clear();
  }
  return book.take();
}

} // namespace Tonvera
