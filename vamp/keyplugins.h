#ifndef TONVERA_VAMP_KEYPLUGINS_H
#define TONVERA_VAMP_KEYPLUGINS_H

#include "streamplugin.h"

namespace TonveraVamp {

// The key of the whole input: one feature labelled with the key's name,
// values {key number, confidence}, and the 24 scores beside it.
class KeyPlugin : public StreamPlugin {
public:
  explicit KeyPlugin(float inputSampleRate);
  std::string getIdentifier() const override;
  std::string getName() const override;
  std::string getDescription() const override;
  OutputList getOutputDescriptors() const override;

protected:
  FeatureSet featuresOf(const Tonvera::StreamKeyResult& result, const Vamp::RealTime& origin) const override;
};

// The key over time: one labelled feature with a duration per key region.
class KeyTrackPlugin : public StreamPlugin {
public:
  explicit KeyTrackPlugin(float inputSampleRate);
  std::string getIdentifier() const override;
  std::string getName() const override;
  std::string getDescription() const override;
  OutputList getOutputDescriptors() const override;

protected:
  FeatureSet featuresOf(const Tonvera::StreamKeyResult& result, const Vamp::RealTime& origin) const override;
};

// The 24 keys' scores against time, a column per segment.
class KeygramPlugin : public StreamPlugin {
public:
  explicit KeygramPlugin(float inputSampleRate);
  std::string getIdentifier() const override;
  std::string getName() const override;
  std::string getDescription() const override;
  OutputList getOutputDescriptors() const override;

protected:
  FeatureSet featuresOf(const Tonvera::StreamKeyResult& result, const Vamp::RealTime& origin) const override;
};

} // namespace TonveraVamp

#endif
