/*
 * Adapts a Vamp host's time-domain blocks to one Tonvera KeyAnalysis. initialise() checks the
 * rate, channel count and sizes, then builds the facade and buffers, and start() makes a fresh
 * analysis from the current method and segment length. process() interleaves the first step of
 * each block and holds back trailing silence, feeding it only once later sound arrives.
 * getRemainingFeatures() finishes the analysis and hands the result to the subclass's
 * featuresOf(), with the first block's timestamp as origin. An exception drops the analysis, and
 * from then on no features come until reset() or initialise() builds a new one.
 */
#include "streamplugin.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <tonvera/file/frontendrules.h>
#include <tonvera/tonvera.h>

namespace TonveraVamp {

namespace {

// As many channels as the file layer decodes.
constexpr std::size_t MOST_CHANNELS = 256;

// Parameter identifiers shared by the descriptors, getParameter and setParameter.
const char* const SEGMENT = "segment";
const char* const METHOD = "method";

} // namespace

// Settings have defaults here so getParameter can answer before initialise. Channels and buffers
// wait for initialise.
StreamPlugin::StreamPlugin(float inputSampleRate, bool segmentedAnalysis)
    : Vamp::Plugin(inputSampleRate), segmented(segmentedAnalysis),
      seconds(TonveraFile::DEFAULT_SEGMENT_SECONDS), method(Tonvera::KeyMethod::Harmonic) {}

StreamPlugin::~StreamPlugin() = default;

std::string StreamPlugin::getMaker() const { return "Tonvera"; }
int StreamPlugin::getPluginVersion() const { return 1; }
std::string StreamPlugin::getCopyright() const { return "The Tonvera maintainers"; }

Vamp::Plugin::InputDomain StreamPlugin::getInputDomain() const { return TimeDomain; }
size_t StreamPlugin::getMinChannelCount() const { return 1; }
size_t StreamPlugin::getMaxChannelCount() const { return MOST_CHANNELS; }

Vamp::Plugin::ParameterList StreamPlugin::getParameterDescriptors() const {
  ParameterList list;
  // The segment parameter is offered only when segmented, and getParameter and setParameter ignore
  // it otherwise.
  if (segmented) {
    ParameterDescriptor segment;
    segment.identifier = SEGMENT;
    segment.name = "Segment length";
    segment.description = "Each segment's key comes from that segment alone";
    segment.unit = "s";
    segment.minValue = static_cast<float>(TonveraFile::SHORTEST_SEGMENT_SECONDS);
    segment.maxValue = static_cast<float>(TonveraFile::LONGEST_SEGMENT_SECONDS);
    segment.defaultValue = static_cast<float>(TonveraFile::DEFAULT_SEGMENT_SECONDS);
    segment.isQuantized = false;
    list.push_back(segment);
  }
  ParameterDescriptor choice;
  choice.identifier = METHOD;
  choice.name = "Method";
  choice.description = "Harmonic: far more often right on real music. Classic: the numbers of the tonvera filter";
  choice.minValue = 0;
  choice.maxValue = 1;
  // Value 0 is harmonic and 1 is classic, matching the valueNames order used by getParameter and
  // setParameter.
  choice.defaultValue = 0;
  choice.isQuantized = true;
  choice.quantizeStep = 1;
  choice.valueNames = {"harmonic", "classic"};
  list.push_back(choice);
  return list;
}

float StreamPlugin::getParameter(std::string identifier) const {
  if (segmented && identifier == SEGMENT) return static_cast<float>(seconds);
  if (identifier == METHOD) return method == Tonvera::KeyMethod::Classic ? 1.0f : 0.0f;
  // An unknown identifier reads as 0.
  return 0.0f;
}

void StreamPlugin::setParameter(std::string identifier, float value) {
  // A value outside the advertised range is the host's mistake; it leaves
  // the setting as it was rather than reaching the analysis.
  if (segmented && identifier == SEGMENT) {
    if (TonveraFile::segmentSecondsAllowed(value)) seconds = value;
  } else if (identifier == METHOD) {
    // Only exactly 0 or 1 is taken; 0.5 leaves the method unchanged. Method and seconds are read
    // only in start(), so a change applies at the next initialise or reset.
    if (value == 0.0f) method = Tonvera::KeyMethod::Harmonic;
    else if (value == 1.0f) method = Tonvera::KeyMethod::Classic;
  }
}

std::uint32_t StreamPlugin::acceptedRate() const {
  const double rate = getInputSampleRate();
  // The negated test also refuses a NaN rate.
  if (!(rate >= TonveraFile::SMALLEST_RATE && rate <= TonveraFile::LARGEST_RAW_RATE)) return 0;
  // A fractional rate such as 44100.5 is refused because the analysis counts whole frames per
  // second.
  if (rate != std::floor(rate)) return 0;
  return static_cast<std::uint32_t>(rate);
}

std::uint64_t StreamPlugin::segmentFrames() const {
  const std::uint32_t rate = acceptedRate();
  return rate == 0 ? 0 : TonveraFile::framesOf(seconds, rate);
}

double StreamPlugin::segmentSeconds() const { return seconds; }

bool StreamPlugin::initialise(size_t inputChannels, size_t stepSize, size_t blockSize) {
  // A time-domain step longer than the block would skip audio.
  if (acceptedRate() == 0 || inputChannels < getMinChannelCount() || inputChannels > getMaxChannelCount() ||
      stepSize == 0 || blockSize == 0 || stepSize > blockSize)
    return false;
  // Allocation can throw. Both pointers are then cleared, so a later reset() finds no facade and
  // does nothing.
  try {
    channels = inputChannels;
    stepFrames = stepSize;
    facade = std::make_unique<Tonvera::Tonvera>();
    // Each buffer holds one step of every channel; 2 channels with a step of 1024 give 2048
    // floats. The silence buffer stays all zero.
    interleaved.assign(stepFrames * channels, 0.0f);
    silence.assign(stepFrames * channels, 0.0f);
    start();
    return true;
  } catch (const std::exception&) {
    analysis.reset();
    facade.reset();
    return false;
  }
}

void StreamPlugin::start() {
  const std::uint32_t rate = acceptedRate();
  Tonvera::KeyAnalysisOptions options = TonveraFile::analysisOptions(method, seconds, rate);
  // The unsegmented plugin asks for no segments.
  if (!segmented) options.segmentFrames = 0;
  // The old analysis is freed before the new one is built.
  analysis.reset();
  analysis = std::make_unique<Tonvera::KeyAnalysis>(*facade, rate, static_cast<std::uint32_t>(channels), options);
  // Held silence and the first timestamp are cleared so a restarted stream begins afresh.
  heldSilentFrames = 0;
  started = false;
  firstTime = Vamp::RealTime::zeroTime;
}

void StreamPlugin::reset() {
  // Before a successful initialise there is no facade, so there is nothing to restart.
  if (!facade) return;
  try {
    start();
  } catch (const std::exception&) {
    analysis.reset();
  }
}

void StreamPlugin::feedHeldSilence() {
  while (heldSilentFrames > 0) {
    // Silence is fed in pieces of at most one step, the size of the silence buffer; 2500 held
    // frames with a step of 1024 go in as 1024, 1024 and 452.
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(heldSilentFrames, stepFrames));
    analysis->addSamples(silence.data(), frames * channels);
    heldSilentFrames -= frames;
  }
}

Vamp::Plugin::FeatureSet StreamPlugin::process(const float* const* inputBuffers, Vamp::RealTime timestamp) {
  if (!analysis) return {};
  if (!started) {
    firstTime = timestamp;
    started = true;
  }
  // Only the first step of each block is new: blocks overlap when the step
  // is shorter.
  std::size_t soundFrames = 0;
  // soundFrames ends one past the last frame with a non-zero sample on any channel. With a step of
  // 4 and sound only in frame 1 it is 2, and frames 2–3 are held.
  for (std::size_t frame = 0; frame < stepFrames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      float sample = inputBuffers[channel][frame];
      if (!std::isfinite(sample)) sample = 0.0f;
      interleaved[frame * channels + channel] = sample;
      if (sample != 0.0f) soundFrames = frame + 1;
    }
  }
  try {
    // An all-silent step is only counted, never fed.
    if (soundFrames == 0) {
      heldSilentFrames += stepFrames;
      return {};
    }
    // Held silence goes in before the new sound so frame positions stay continuous.
    feedHeldSilence();
    analysis->addSamples(interleaved.data(), soundFrames * channels);
    // Assignment is right here because the earlier held silence has just been fed.
    heldSilentFrames = stepFrames - soundFrames;
  } catch (const std::exception&) {
    analysis.reset();
  }
  return {};
}

Vamp::Plugin::FeatureSet StreamPlugin::getRemainingFeatures() {
  if (!analysis) return {};
  try {
    const Tonvera::StreamKeyResult result = analysis->finish();
    // The analysis is dropped once finished, so a second call returns nothing.
    analysis.reset();
    return featuresOf(result, firstTime);
  } catch (const std::exception&) {
    analysis.reset();
    return {};
  }
}

} // namespace TonveraVamp
