#ifndef TONVERA_KEYANALYSIS_H
#define TONVERA_KEYANALYSIS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tonvera/keyclassifier.h>
#include <tonvera/keyregions.h>

namespace Tonvera {

class Tonvera;

// How keys are estimated.
//  - Classic: the facade's chromagram and the cosine similarity against the
//    two fixed templates; the numbers of the stream filter, bit for bit.
//  - Harmonic: the key estimator of harmonic pitch salience (see
//    harmonickeyestimator.h); far more often right on real music.
enum class KeyMethod { Classic, Harmonic };

// "classic" or "harmonic".
const char* keyMethodName(KeyMethod method);
// The method of a name as keyMethodName writes it; throws Exception
// "Unknown key method: <name>" for any other text.
KeyMethod keyMethodOf(const std::string& name);

// Why an estimate names no key (KEY_SILENCE).
//  - Silent: nothing audible (digital silence, a dithered or faint floor).
//  - NoTonalContent: sound without a tonal centre (noise, unpitched
//    percussion, speech, sweeps, all twelve pitch classes at once); only the
//    harmonic method tells it from music.
enum class NoKeyReason { None, Silent, NoTonalContent };

// "silent", "no tonal content"; "" for None.
const char* noKeyReasonText(NoKeyReason reason);

// One key estimate. The scores are those the method chose the key from, in
// the classifier's order (2r major at offset r, 2r + 1 minor); a part with no
// key keeps them when it had any. The confidence lies in 0..1 and is 0 when
// there is no key.
//  - Harmonic method: the probability that the key is right, calibrated on
//    training pieces and segments held out of the key model's learning:
//    among keys of confidence c, about c are right.
//  - Classic method: the best score's margin over the runner-up, relative to
//    the best score, (best - second) / best, so it reads the same for a
//    3-second segment and a 2-hour stream; 0 for two keys that score alike,
//    near 1 when one key stands far above every other.
struct KeyEstimate {
  musical_key_t key = KEY_SILENCE;
  std::array<double, 24> scores{};
  double confidence = 0.0;
  // None whenever key names a key.
  NoKeyReason reason = NoKeyReason::None;
};

// The harmonic method's high confidence: at or above it at least 97% of the
// keys of the training pieces, each learned without its collection, were
// right.
double highKeyConfidence();

struct SegmentKeyEstimate {
  std::uint64_t firstFrame = 0; // from the start of the stream
  std::uint64_t frameCount = 0;
  KeyEstimate estimate;
};

struct StreamKeyResult {
  KeyMethod method = KeyMethod::Classic;
  std::uint32_t frameRate = 0;
  std::uint64_t frameCount = 0;
  KeyEstimate whole;
  std::vector<SegmentKeyEstimate> segments; // in stream order
  std::vector<SegmentKeyEstimate> windows;  // in stream order
  // Where the key changes: stretches in one key (or none) covering the
  // stream, in order; only when asked for, by the harmonic method.
  std::vector<KeyRegion> regions;
};

struct KeyAnalysisOptions {
  KeyMethod method = KeyMethod::Classic;
  // Frames per segment; 0 analyses only the whole stream. Segment i holds
  // frames [i * segmentFrames, (i + 1) * segmentFrames), the last one what
  // remains.
  std::uint64_t segmentFrames = 0;
  // A last segment shorter than segmentFrames gets a key of its own only
  // when it holds at least this many frames; otherwise it only joins the
  // whole-stream estimate. The same holds for the last window.
  std::uint64_t shortestLastSegmentFrames = 1;
  // Frames per window; 0: none. Windows are a second set of segments, cut
  // by the same rules at their own length (a picture of the key against
  // time, finer or coarser than the segments); each window's key is the key
  // a separate analysis with segmentFrames = windowFrames gives its segment.
  // They change neither the segments nor the whole.
  std::uint64_t windowFrames = 0;
  // Key regions (harmonic method; the classic one gives none): the stream
  // cut where its key changes, decoded as it arrives by a KeyRegionDecoder
  // from evidence every few seconds (steps of their own, whatever the
  // segments and windows), each step's key probabilities those of its pitch
  // histogram with its neighbours'; at the end, when the whole stream's key
  // has a confidence of 0.95 or more, decided again with a pull toward it
  // (KeyRegionSettings: a piece in one key keeps one region unless a
  // stretch's evidence clearly names another key). They change neither the
  // segments, the windows nor the whole.
  bool regions = false;
};

// The key of one stream, of each of its segments and of the whole, computed
// as the stream arrives. Samples come in blocks of any size (interleaved,
// whole frames or not); the analysis cuts the stream into segments itself,
// so how the caller delivers the samples never changes a result.
//
// Classic method: every segment is analysed on a workspace of its own,
// finished and classified at its end; the whole stream on one workspace that
// sees the segments as one unbroken signal, exactly as the stream filter
// does. Memory is bounded by one segment of mono audio and the chromagrams;
// several channels are mixed to mono as they arrive, exactly as the facade
// would mix them. Windows cost a second set of workspaces fed the same mono
// audio cut at the windows' boundaries (one window of mono audio more), as
// much work again as the segments.
//
// Harmonic method: one HarmonicKeyEstimator sees the stream; each analysis
// frame belongs to the segment its centre lies in, a segment's key comes
// from its frames alone and the whole stream's from all of them, its
// opening and its closing. Windows come from the same pass: each frame also
// belongs to the window its centre lies in, classified like a segment, at
// the cost of one more histogram. Memory is flat in the stream's length.
//
// The facade must outlive the analysis; several analyses (on several
// threads) may share one facade. One analysis is used by one thread.
class KeyAnalysis {
public:
  // Throws Exception, in this order: "Frame rate must be > 0", "Channels
  // must be > 0", then for the classic method a frame rate the facade cannot
  // analyse (below 4348 Hz) with the facade's message, for the harmonic one
  // "Frame rate must be at least 8000 Hz", and "Unknown key method" for a
  // value of KeyMethod that names none.
  KeyAnalysis(Tonvera& facade, std::uint32_t frameRate, std::uint32_t channels,
              const KeyAnalysisOptions& options);
  ~KeyAnalysis();
  KeyAnalysis(const KeyAnalysis&) = delete;
  KeyAnalysis& operator=(const KeyAnalysis&) = delete;

  // Adds count interleaved samples. Throws Exception "Cannot set sample to
  // NaN" if any is an infinity or a NaN, and "Analysis is finished" after
  // finish(), in both cases having changed nothing.
  void addSamples(const float* samples, std::size_t count);
  // The same, refusing a non-finite block by returning false.
  bool addFiniteSamples(const float* samples, std::size_t count);

  // Frames added so far (whole frames only).
  std::uint64_t getFrameCount() const;

  // Finishes the stream and returns every estimate (windows only when
  // asked for). A trailing partial frame is dropped. Throws Exception "Analysis is finished" when called
  // twice.
  StreamKeyResult finish();

private:
  struct State;
  std::unique_ptr<State> state;
};

// The confidence of a set of scores as KeyEstimate defines it, for the key
// chosen from them.
double keyConfidence(const std::array<double, 24>& scores, musical_key_t key);

} // namespace Tonvera

#endif
