/*
 * Runs the key pipeline. Audio is made mono and joined to the samples held back from the previous
 * block, then trimmed to a multiple of the decimation factor. It is low-pass filtered and
 * decimated into the workspace's buffered audio, turned into chromagram hops appended to an
 * accumulated chromagram, and finally collapsed to one chroma vector for the classifier. A
 * Workspace carries all state between calls; progressiveChromagram runs once per block, then
 * finalChromagram once, before keyOfChromagram.
 */
#include <tonvera/tonvera.h>

#include <cmath>

#include <tonvera/constants.h>
#include <tonvera/exception.h>
#include <tonvera/spectrumanalyser.h>

#include "classicdesign.h"

namespace Tonvera {

// The largest f for which (frameRate / 2) / f keeps 10% headroom above the
// highest band frequency.
std::uint32_t detail::classicDecimationFactor(std::uint32_t frameRate) {
  // The rate is halved in integers first: the factor table depends on it.
  const std::uint32_t halfRate = frameRate / 2;
  // The factor is 0 when half the rate is below 1.1 times the last band frequency;
  // trimToDecimationGrid refuses such rates.
  return static_cast<std::uint32_t>(
      std::floor(static_cast<double>(halfRate) / (getLastFrequency() * 1.1)));
}

// The filter corner sits 1.2% above the highest band frequency.
double detail::classicCornerFrequency() { return getLastFrequency() * 1.012; }

namespace {

std::uint32_t decimationFactorOf(std::uint32_t frameRate) {
  return detail::classicDecimationFactor(frameRate);
}

} // namespace

void Tonvera::preprocess(AudioData& audio, Workspace& workspace, bool flush) {
  const std::uint32_t f = trimToDecimationGrid(audio, workspace, flush);
  // Filtering and then keeping every f-th sample, in one pass.
  lowPassFilterOf(audio)->filterAndDecimate(audio, workspace, f);
}

void Tonvera::preprocessOntoBufferedAudio(AudioData& audio, Workspace& workspace, bool flush) {
  const std::uint32_t f = trimToDecimationGrid(audio, workspace, flush);
  // preprocess() followed by appending the result to the buffered audio,
  // with the kept outputs going straight there.
  lowPassFilterOf(audio)->filterAndDecimate(audio, workspace, f, workspace.decimatedAudio);
}

std::uint32_t Tonvera::trimToDecimationGrid(AudioData& audio, Workspace& workspace, bool flush) {
  AudioData& heldBack = workspace.heldBackAudio;
  // A non-zero channel count means a tail was held back by the previous call.
  const bool prepending = heldBack.getChannels() != 0;
  // The rate the audio will have once the held-back samples are in front (a
  // formatless block adopts theirs), checked before anything is changed.
  const bool adopts = prepending && audio.getChannels() == 0 && audio.getFrameRate() == 0;
  const std::uint32_t rate = adopts ? heldBack.getFrameRate() : audio.getFrameRate();
  // The rate is tested before reduceToMono and prepend, so a refused block leaves both the audio
  // and the held-back samples untouched.
  if (decimationFactorOf(rate) == 0) throw Exception("Frame rate must be >= 4348 to be analysed");

  audio.reduceToMono();
  if (prepending) {
    audio.prepend(heldBack);
    // The held-back samples are emptied once prepended, so they are never used twice.
    heldBack.discardFramesFromFront(heldBack.getFrameCount());
  }
  const std::uint32_t f = decimationFactorOf(audio.getFrameRate());
  // With f = 4 and 10 samples, the last 2 go back to heldBack and 8 are filtered; with flush set,
  // nothing is held back.
  const std::uint32_t remainder = audio.getSampleCount() % f;
  if (!flush && remainder != 0) {
    const std::unique_ptr<AudioData> slice = audio.sliceSamplesFromBack(remainder);
    heldBack.append(*slice);
  }
  return f;
}

const LowPassFilter* Tonvera::lowPassFilterOf(const AudioData& audio) {
  return lowPassFilterFactory.getLowPassFilter(LOW_PASS_ORDER, audio.getFrameRate(),
                                               detail::classicCornerFrequency(),
                                               LOW_PASS_FFT_FRAME_SIZE);
}

void Tonvera::chromagramOfBufferedAudio(Workspace& workspace) {
  // The analysis FFT is built once per workspace and reused on later calls.
  if (!workspace.analysisFft) workspace.analysisFft = std::make_unique<FftAdapter>(ANALYSIS_FRAME_SIZE);
  const SpectrumAnalyser analyser(workspace.decimatedAudio.getFrameRate(), &chromaTransformFactory,
                                  &temporalWindowFactory);
  std::unique_ptr<Chromagram> chromagram =
      analyser.chromagramOfWholeFrames(workspace.decimatedAudio, workspace.analysisFft.get());
  // Only the samples of hops already turned into chroma are dropped; the rest waits for the next
  // call.
  workspace.decimatedAudio.discardFramesFromFront(chromagram->getHops() * HOP_SIZE);
  if (!workspace.accumulatedChromagram)
    workspace.accumulatedChromagram = std::move(chromagram);
  else
    workspace.accumulatedChromagram->append(*chromagram);
}

void Tonvera::progressiveChromagram(AudioData audio, Workspace& workspace) {
  preprocessOntoBufferedAudio(audio, workspace, false);
  chromagramOfBufferedAudio(workspace);
}

void Tonvera::finalChromagram(Workspace& workspace) {
  // The held-back tail is flushed through an empty default block, which adopts its format.
  if (workspace.heldBackAudio.getSampleCount() > 0) {
    AudioData rest;
    preprocessOntoBufferedAudio(rest, workspace, true);
  }
  const std::uint32_t n = workspace.decimatedAudio.getSampleCount();
  // The buffer is padded to whole hops plus FINAL_PADDING: n = 10 with a hop of 4 gives ceil(2.5)
  // = 3 hops, so 12 + FINAL_PADDING samples.
  const double frames = std::ceil(n * (1.0 / HOP_SIZE));
  const std::uint64_t target = static_cast<std::uint64_t>(frames) * HOP_SIZE + FINAL_PADDING;
  workspace.decimatedAudio.addToSampleCount(static_cast<std::uint32_t>(target - n));
  chromagramOfBufferedAudio(workspace);
}

musical_key_t Tonvera::keyOfChromagram(const Workspace& workspace) const {
  if (!workspace.accumulatedChromagram) throw Exception("Workspace has no chromagram to classify");
  const KeyClassifier classifier(toneProfileMajor(), toneProfileMinor());
  return classifier.classify(workspace.accumulatedChromagram->collapseToOneHop());
}

musical_key_t Tonvera::keyOfChromaVector(const std::vector<double>& chroma) const {
  return keyOfChromaVector(chroma, toneProfileMajor(), toneProfileMinor());
}

musical_key_t Tonvera::keyOfChromaVector(const std::vector<double>& chroma,
                                         const std::vector<double>& majorValues,
                                         const std::vector<double>& minorValues) const {
  const KeyClassifier classifier(majorValues, minorValues);
  return classifier.classify(chroma);
}

// A fresh Workspace makes the whole audio one block, followed at once by the final pass.
musical_key_t Tonvera::keyOfAudio(const AudioData& audio) {
  Workspace workspace;
  progressiveChromagram(audio, workspace);
  finalChromagram(workspace);
  return keyOfChromagram(workspace);
}

} // namespace Tonvera
