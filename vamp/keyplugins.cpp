/*
 * Provides three Vamp plugins on top of StreamPlugin, each naming itself, describing its outputs
 * and turning one finished StreamKeyResult into a FeatureSet through featuresOf, with every
 * timestamp offset by origin. The FeatureSet index of each feature list is the position of its
 * output in getOutputDescriptors, so the two methods must keep the same order. KeyPlugin reports
 * the whole input's key as a single region plus its 24 scores, KeyTrackPlugin reports the regions
 * keyRegions chooses, and KeygramPlugin reports one score column per segment. keyOutput and
 * scoresOutput build the shared descriptor shapes, and each plugin adjusts the sample type where
 * it needs to.
 */
#include "keyplugins.h"

#include "keyregions.h"

#include <tonvera/keynotation.h>

namespace TonveraVamp {

namespace {

using Output = Vamp::Plugin::OutputDescriptor;

// Values {key number, confidence}, one feature at a time of its own.
Output keyOutput(const char* identifier, const char* name, const char* description) {
  Output output;
  output.identifier = identifier;
  output.name = name;
  output.description = description;
  output.hasFixedBinCount = true;
  // Two bins because regionFeatures fills every key feature with exactly {key number, confidence}.
  output.binCount = 2;
  output.binNames = {"Key number", "Confidence"};
  output.hasKnownExtents = false;
  // Variable rate with rate 0 means each feature places itself by its own timestamp, and
  // hasDuration lets a region span its whole stretch.
  output.sampleType = Output::VariableSampleRate;
  output.sampleRate = 0;
  output.hasDuration = true;
  return output;
}

// The 24 scores, in key-number order (2r major, 2r + 1 minor, tonic r + 9
// semitones above C), as the library and the Python package give them.
Output scoresOutput(const char* identifier, const char* name, const char* description) {
  Output output;
  output.identifier = identifier;
  output.name = name;
  output.description = description;
  output.hasFixedBinCount = true;
  output.binCount = 24;
  // Naming the bins through keyNotation for keys 0 to 23 keeps bin i aligned with
  // estimate.scores[i].
  for (int key = 0; key < 24; ++key) output.binNames.push_back(Tonvera::keyNotation(key).name);
  // Declared extents tell hosts to draw every score on a fixed 0 to 1 scale.
  output.hasKnownExtents = true;
  output.minValue = 0;
  output.maxValue = 1;
  return output;
}

Vamp::Plugin::Feature scoresFeature(const Tonvera::KeyEstimate& estimate) {
  Vamp::Plugin::Feature feature;
  // The column has as many values as estimate.scores holds, which this descriptor declares as 24
  // bins.
  feature.values.assign(estimate.scores.begin(), estimate.scores.end());
  return feature;
}

Vamp::RealTime timeOf(std::uint64_t frames, std::uint32_t rate) {
  // Frames divided by the rate give the time, so 88200 frames at 44100 Hz is 2 seconds.
  return Vamp::RealTime::frame2RealTime(static_cast<long>(frames), rate);
}

} // namespace

KeyPlugin::KeyPlugin(float inputSampleRate) : StreamPlugin(inputSampleRate, false) {}
std::string KeyPlugin::getIdentifier() const { return "key"; }
std::string KeyPlugin::getName() const { return "Key"; }
std::string KeyPlugin::getDescription() const {
  return "The key of the whole input, its number (0 to 23, 24 for silence) and how sure the estimate is (0 to 1)";
}

Vamp::Plugin::OutputList KeyPlugin::getOutputDescriptors() const {
  Output scores = scoresOutput("scores", "Key scores", "The score of each key over the whole input");
  // scoresOutput leaves the sample type unset, so it is set here to match the key output: one
  // timestamped feature lasting the whole input.
  scores.sampleType = Output::VariableSampleRate;
  scores.sampleRate = 0;
  scores.hasDuration = true;
  // Index 0 is the key and index 1 the scores, matching features[0] and features[1] in featuresOf.
  return {keyOutput("key", "Key", "The key of the whole input"), scores};
}

Vamp::Plugin::FeatureSet KeyPlugin::featuresOf(const Tonvera::StreamKeyResult& result,
                                               const Vamp::RealTime& origin) const {
  // Wrapping the whole-input key as one region from frame 0 lets it pass through the same
  // regionFeatures path, which gives it its label, timestamp and duration.
  const KeyRegion whole{0, result.frameCount, result.whole.key, result.whole.confidence};
  FeatureSet features;
  features[0] = regionFeatures({whole}, result.frameRate, origin);
  Feature scores = scoresFeature(result.whole);
  scores.hasTimestamp = true;
  scores.timestamp = origin;
  scores.hasDuration = true;
  scores.duration = timeOf(result.frameCount, result.frameRate);
  features[1].push_back(scores);
  return features;
}

KeyTrackPlugin::KeyTrackPlugin(float inputSampleRate) : StreamPlugin(inputSampleRate, true) {}
std::string KeyTrackPlugin::getIdentifier() const { return "keytrack"; }
std::string KeyTrackPlugin::getName() const { return "Key over Time"; }
std::string KeyTrackPlugin::getDescription() const {
  return "The key of each stretch of the input in one key (each segment for the classic method), its number and how "
         "sure the estimate is";
}

Vamp::Plugin::OutputList KeyTrackPlugin::getOutputDescriptors() const {
  return {keyOutput("keys", "Keys", "The key of each stretch of the input")};
}

Vamp::Plugin::FeatureSet KeyTrackPlugin::featuresOf(const Tonvera::StreamKeyResult& result,
                                                    const Vamp::RealTime& origin) const {
  FeatureSet features;
  // keyRegions uses the analysis's own regions when there are any and falls back to one region per
  // segment otherwise.
  features[0] = regionFeatures(keyRegions(result), result.frameRate, origin);
  return features;
}

KeygramPlugin::KeygramPlugin(float inputSampleRate) : StreamPlugin(inputSampleRate, true) {}
std::string KeygramPlugin::getIdentifier() const { return "keygram"; }
std::string KeygramPlugin::getName() const { return "Keygram"; }
std::string KeygramPlugin::getDescription() const {
  return "The score of each of the 24 keys against time, a column per segment";
}

Vamp::Plugin::OutputList KeygramPlugin::getOutputDescriptors() const {
  Output keygram = scoresOutput("keygram", "Keygram", "The score of each key in each segment");
  // At a fixed rate the host spaces columns by sampleRate, so it must equal the number of segments
  // per second.
  keygram.sampleType = Output::FixedSampleRate;
  // Columns per second; before the rate is known (or when it is refused),
  // from the length in seconds.
  const std::uint64_t frames = segmentFrames();
  // With acceptedRate 44100 and segmentFrames 441000 the rate is 0.1 columns per second, and the
  // fallback for a 10-second segment gives the same 0.1.
  keygram.sampleRate = frames != 0 ? static_cast<float>(static_cast<double>(acceptedRate()) / static_cast<double>(frames))
                                   : static_cast<float>(1.0 / segmentSeconds());
  return {keygram};
}

Vamp::Plugin::FeatureSet KeygramPlugin::featuresOf(const Tonvera::StreamKeyResult& result,
                                                   const Vamp::RealTime& origin) const {
  FeatureSet features;
  for (const Tonvera::SegmentKeyEstimate& segment : result.segments) {
    Feature column = scoresFeature(segment.estimate);
    column.hasTimestamp = true;
    // Each column starts where its segment starts, measured from the first frame the host gave.
    column.timestamp = origin + timeOf(segment.firstFrame, result.frameRate);
    features[0].push_back(column);
  }
  return features;
}

} // namespace TonveraVamp
