#ifndef TONVERA_HARMONICKEYESTIMATOR_H
#define TONVERA_HARMONICKEYESTIMATOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <tonvera/linearkeyclassifier.h>
#include <tonvera/pitchsalience.h>

namespace Tonvera {

class FftAdapter;
class DownmixDecimator;

// The settings of the harmonic estimator. The defaults are the shipped
// method, the settings the shipped key model was learned under (lib/keymodel.cpp
// does not build when they part); other values serve research
// (tools/harmonicfeatures.cpp).
struct HarmonicParameters {
  // Analysis frames of the decimated audio (whose rate is 8000 to 16000 Hz).
  std::uint32_t frameSize = 8192;
  std::uint32_t hopSize = 2048;
  // Peaks are looked for between these frequencies (Hz).
  double lowestFrequency = 50.0;
  double highestFrequency = 3600.0;
  // Width of the spectral envelope a peak must rise above, in octaves, and
  // by how much (a ratio of magnitudes).
  double envelopeOctaves = 1.0 / 3.0;
  double peakRatio = 3.0;
  // Peaks more than this far below the frame's largest magnitude are noise.
  double floorDecibels = 60.0;
  // Harmonic back-projection: f/2 .. f/harmonics, weight decay^(h - 1).
  std::uint32_t harmonics = 4;
  double decay = 0.6;
  // Pitches below this MIDI pitch form the bass chroma.
  double bassLimit = 55.0;
  // The opening and the closing of a stream: its first and last frames
  // holding any peak, this many seconds of them.
  double edgeSeconds = 10.0;
  // Each frame's vote: its peaks' mean log rise above peakRatio times their
  // envelope, to this power; 0: every frame alike. Frames where notes stand
  // clear of the spectrum then count for more than frames where a drum hit
  // or noise lets only weak peaks through.
  double frameStrength = 1.0;
  // A frame more than this many decibels below the loudest frame before it
  // (by mean square) adds nothing, as if silent: the dither or hiss after a
  // track, the inaudible end of a long release. Its peaks stand as clear as
  // music's, and where they fill the closing they would decide the key.
  // 0: every frame counts.
  double quietDecibels = 60.0;
};

// Every setting equal, to the bit: a model learned under one set of settings
// is refused under any other.
constexpr bool operator==(const HarmonicParameters& a, const HarmonicParameters& b) {
  return a.frameSize == b.frameSize && a.hopSize == b.hopSize && a.lowestFrequency == b.lowestFrequency &&
         a.highestFrequency == b.highestFrequency && a.envelopeOctaves == b.envelopeOctaves &&
         a.peakRatio == b.peakRatio && a.floorDecibels == b.floorDecibels && a.harmonics == b.harmonics &&
         a.decay == b.decay && a.bassLimit == b.bassLimit && a.edgeSeconds == b.edgeSeconds &&
         a.frameStrength == b.frameStrength && a.quietDecibels == b.quietDecibels;
}
constexpr bool operator!=(const HarmonicParameters& a, const HarmonicParameters& b) { return !(a == b); }

// How a key model was learned (tools/train-key-model writes it with the
// model), so that it can be remade and checked against its training data.
struct KeyModelTraining {
  // The training pieces (MIDI files) and a SHA-256 over their sorted paths
  // and contents, as tools/train-key-model --hash computes it without
  // rendering; the renders analysed (every rendering of every piece).
  std::uint32_t pieces;
  const char* piecesSha256;
  std::uint32_t renders;
  const char* rendering; // synthesiser, soundfont, rate
  // Gradient descent on the cross-entropy: the L2 weight, the steps and the
  // step size; the segment model's segments are this long.
  double regularisation;
  std::uint32_t steps;
  double stepSize;
  double segmentSeconds;
};

// A harmonic key model and the estimator settings it was learned under, one
// bundle: the estimator refuses a bundle whose settings are not its own.
struct HarmonicModel {
  HarmonicParameters settings;
  KeyModel stream;  // reads all six feature blocks
  KeyModel segment; // reads the first two
  KeyModelTraining training;
};

// The shipped bundle (lib/keymodel.cpp, written by tools/train-key-model).
const HarmonicModel& harmonicModel();

// What the frames of a part of a stream were like, beside their histogram:
// sums over its analysed frames, so parts add up like their histograms.
struct FrameStatistics {
  std::uint64_t frames = 0;          // analysed frames
  std::uint64_t framesWithPeaks = 0; // frames that added to the histogram
  double meanSquares = 0.0;          // each frame's mean square (unwindowed)
  // Each frame with peaks: the mean of log(magnitude / envelope) over its
  // peaks, weighted as they count in the histogram. Tones stand far above
  // the envelope, the chance peaks of noise barely above the peak ratio.
  double peakStrength = 0.0;
  // Each frame with peaks: the weighted share of its peaks that continue a
  // peak of the frame before (within a bin). Notes last from one frame to
  // the next; the peaks of noise, of hit drums and of gliding voices
  // mostly do not.
  double continuity = 0.0;
  FrameStatistics& operator+=(const FrameStatistics& that);
};

// The numbers the tonality gate reads of a part of a stream, all independent
// of its length and level:
//  0 how closely its pitches keep to one tuning (the length of the mean
//    vector of every histogram step's offset from its semitone, 0 to 1);
//  1 the entropy of its pitch classes over all registers (0 one class, 1 all
//    twelve alike);
//  2 the share of its frames with peaks;
//  3 the mean peak strength of those frames (see FrameStatistics);
//  4 the log-odds of the key model's most probable key;
//  5 the entropy of its semitones (all 88 alike: 1);
//  6 the mean continuity of its frames with peaks (see FrameStatistics).
constexpr std::size_t TONALITY_FEATURES = 7;
using TonalityFeatures = std::array<double, TONALITY_FEATURES>;

// The tonality gate and the calibration of the harmonic method's confidence,
// learned by tools/train-tonality-model (lib/tonalitymodel.cpp holds them,
// with how they were learned).
struct TonalityGate {
  // Says "tonal" when bias + sum of weights[k] * (feature k - mean[k]) /
  // scale[k] is at least 0 (its log-odds of "tonal").
  TonalityFeatures mean;
  TonalityFeatures scale;
  TonalityFeatures weights;
  double bias;
  double score(const TonalityFeatures& features) const;
};

struct TonalityModel {
  // A part has a tonal centre when both gates say so: the pitch gate
  // refuses sound without steady pitches (noise, drums, speech, sweeps), the
  // centre gate pitches without a centre (clusters, atonal lines).
  TonalityGate pitch;
  TonalityGate centre;
  // The confidence of a key is the probability that it is right:
  // 1 / (1 + exp(-(slope * x + intercept))), x the log-odds of the model's
  // most probable key, for the stream model and the segment model.
  double streamSlope, streamIntercept;
  double segmentSlope, segmentIntercept;
  // At or above this confidence at least 97% of the training pieces' keys
  // (learned without their collection) were right.
  double highConfidence;
  // Below this level (decibels of the mean square, full scale 0) a part is
  // silent whatever it holds.
  double silenceDecibels;
  // How it was learned: the sounds on either side, a SHA-256 of the
  // feature table it was learned from, and the settings.
  std::uint32_t tonalParts;
  std::uint32_t keylessParts;
  const char* dataSha256;
  const char* data;
  double regularisation;
};

// The shipped gate and calibration (lib/tonalitymodel.cpp).
const TonalityModel& tonalityModel();

// Clipped log-odds of a probability, as the gate and the calibration read
// it.
double clippedLogOdds(double probability);

// Estimates keys from harmonic pitch salience. Audio of any rate from 8000 Hz
// and any channel count arrives in blocks of any size; it is mixed to mono
// and decimated to between 8000 and 16000 Hz, cut into Hamming-windowed
// frames (one centred on every hop, the first at the stream's start), and
// each frame's spectral peaks (rising above the local spectral envelope,
// frequency and magnitude from a parabola through the log magnitudes) add to
// a pitch-salience histogram. A frame belongs to the segment its centre lies
// in; the whole stream's histogram is the sum of every frame's. Keys come
// from the tuned, folded histograms through learned linear key models: the
// whole stream's from its histogram, its opening's and its closing's; a
// segment's from its own histogram alone. The
// results depend only on the samples, never on the block sizes. Memory is
// flat in the stream's length. One thread at a time.
class HarmonicKeyEstimator {
public:
  // Throws Exception "Channels must be > 0", then "Frame rate must be at
  // least 8000 Hz", then "Key model was learned under other harmonic
  // settings" when the model's settings are not the parameters.
  HarmonicKeyEstimator(std::uint32_t frameRate, std::uint32_t channels,
                       const HarmonicParameters& parameters = HarmonicParameters(),
                       const HarmonicModel& model = harmonicModel());
  ~HarmonicKeyEstimator();
  HarmonicKeyEstimator(const HarmonicKeyEstimator&) = delete;
  HarmonicKeyEstimator& operator=(const HarmonicKeyEstimator&) = delete;

  // Segments of this many input frames (0: none). Call before any audio.
  void setSegmentFrames(std::uint64_t frames);
  // Windows of this many input frames (0: none): segments of a second length
  // from the same frames, each frame also counting in the window its centre
  // lies in, so a window's histogram is the segment histogram it would have
  // with setSegmentFrames(frames). Call before any audio.
  void setWindowFrames(std::uint64_t frames);
  // Region windows of this many input frames (0: none): a third set of
  // segments cut like the windows, the steps of the key-region decoder, so
  // regions never depend on the windows a caller asks for. Call before any
  // audio.
  void setRegionWindowFrames(std::uint64_t frames);

  // Takes interleaved samples, a whole number of frames, all finite.
  void process(const float* samples, std::size_t count);
  // Ends the stream; afterwards only the results may be read.
  void finish();

  struct Segment {
    std::uint64_t index;  // segment number from 0
    PitchSalience salience;
    FrameStatistics statistics;
  };
  // Segments whose histograms are complete and not yet taken, in order.
  std::vector<Segment> takeFinishedSegments();
  // Windows whose histograms are complete and not yet taken, in order.
  std::vector<Segment> takeFinishedWindows();
  // Region windows whose histograms are complete and not yet taken, in order.
  std::vector<Segment> takeFinishedRegionWindows();
  const PitchSalience& getWholeSalience() const { return whole; }
  const FrameStatistics& getWholeStatistics() const { return wholeStatistics; }
  // The first and the last edgeSeconds of frames with peaks; complete after
  // finish().
  const PitchSalience& getOpeningSalience() const { return opening; }
  const PitchSalience& getClosingSalience() const { return closing; }

  // The key of a segment's histogram (segment model, its own tuning).
  KeyScores classifySegment(const PitchSalience& salience) const;
  // The key of the whole stream, its opening and its closing (stream model,
  // the whole's tuning); call after finish().
  KeyScores classifyStream() const;
  // The model's input for the whole stream: whole, opening and closing, all
  // registers and bass, folded with the whole's tuning.
  KeyFeatures streamFeatures() const;
  // What the tonality gate reads of a part: its histogram, its frames and
  // the key model's probabilities for it.
  static TonalityFeatures tonalityFeatures(const PitchSalience& salience, const FrameStatistics& statistics,
                                           const KeyScores& scored);

  std::uint32_t getAnalysisRate() const { return analysisRate; }

  // A frame's spectral peak: its frequency (Hz), magnitude, the spectral
  // envelope it rose above, and its weight in the frame's histogram.
  struct Peak {
    double frequency;
    double magnitude;
    double envelope;
    double weight;
  };
  // Research only (tools/harmonicfeatures.cpp tries other peak weightings
  // with it; the shipped method and the learned model know none). When set,
  // it is given each frame's peaks weighted by the square roots of their
  // magnitudes, not yet scaled, and the weights it leaves are added as they
  // are (their sum then free). Call before any audio.
  void setResearchPeakWeighting(std::function<void(std::vector<Peak>&)> weighting);
  // Research only: given each frame's magnitude spectrum (frameSize / 2 + 1
  // bins) before peaks are looked for, to change in place.
  void setResearchSpectrum(std::function<void(std::vector<double>&)> change);

private:
  void analyseFrames(bool ending);
  void analyseFrame(const double* frame);
  void closeSegmentsBefore(std::uint64_t segment);
  void closeWindowsBefore(std::uint64_t window);
  void closeRegionWindowsBefore(std::uint64_t window);

  HarmonicParameters parameters;
  LinearKeyClassifier streamClassifier;
  LinearKeyClassifier segmentClassifier;
  std::uint32_t factor;
  std::uint32_t analysisRate;
  std::uint64_t segmentFrames = 0;
  std::unique_ptr<DownmixDecimator> decimator;
  std::unique_ptr<FftAdapter> fft;
  std::vector<double> window;
  // Decimated samples from bufferStart on; the stream starts frameSize / 2
  // samples of silence in.
  std::vector<double> buffer;
  std::uint64_t bufferStart = 0;
  std::uint64_t decimatedCount = 0;
  std::uint64_t nextFrame = 0;
  std::uint64_t currentSegment = 0;
  PitchSalience segment;
  PitchSalience whole;
  FrameStatistics segmentStatistics;
  FrameStatistics wholeStatistics;
  FrameStatistics windowStatistics;
  PitchSalience frameSalience;
  PitchSalience opening;
  PitchSalience closing;
  std::uint64_t edgeFrames = 0;
  std::uint64_t openingFrames = 0;
  // The largest mean square of any frame so far, and the share of it below
  // which a frame is quiet (0: none is).
  double loudest = 0.0;
  double quietShare = 0.0;
  // The last edgeFrames frames with peaks, the oldest at closingNext once full.
  std::vector<PitchSalience> closingRing;
  std::size_t closingNext = 0;
  std::vector<Segment> finished;
  std::uint64_t windowFrames = 0;
  std::uint64_t currentWindow = 0;
  PitchSalience windowSalience;
  std::vector<Segment> finishedWindows;
  std::uint64_t regionFrames = 0;
  std::uint64_t currentRegionWindow = 0;
  PitchSalience regionSalience;
  FrameStatistics regionStatistics;
  std::vector<Segment> finishedRegionWindows;
  std::vector<double> magnitudes;
  std::vector<double> prefix;
  std::vector<Peak> peaks;
  // The bins of the last analysed frame's peaks, ascending.
  std::vector<std::uint32_t> previousPeakBins;
  std::vector<std::uint32_t> peakBins;
  std::function<void(std::vector<Peak>&)> researchWeighting;
  std::function<void(std::vector<double>&)> researchSpectrum;
  bool ended = false;
};

} // namespace Tonvera

#endif
