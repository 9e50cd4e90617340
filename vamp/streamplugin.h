#ifndef TONVERA_VAMP_STREAMPLUGIN_H
#define TONVERA_VAMP_STREAMPLUGIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vamp-sdk/Plugin.h>

#include <tonvera/keyanalysis.h>

namespace Tonvera {
class Tonvera;
}

namespace TonveraVamp {

// What every Tonvera plugin shares: one KeyAnalysis fed the host's
// time-domain blocks, whatever their size and however many channels, its
// result turned into features once the input ends.
//
// Nothing may escape into the host: a rate the front-end rules refuse, a
// channel count, block or step size that cannot work and a failure to set up
// make initialise() return false; a failure while the stream runs (memory)
// leaves the plugin without features. Samples that are not finite count as
// silence, as a host would play them.
class StreamPlugin : public Vamp::Plugin {
public:
  ~StreamPlugin() override;

  std::string getMaker() const override;
  int getPluginVersion() const override;
  std::string getCopyright() const override;

  InputDomain getInputDomain() const override;
  size_t getMinChannelCount() const override;
  size_t getMaxChannelCount() const override;

  ParameterList getParameterDescriptors() const override;
  float getParameter(std::string identifier) const override;
  void setParameter(std::string identifier, float value) override;

  bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
  void reset() override;
  FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
  FeatureSet getRemainingFeatures() override;

protected:
  // segmented: whether the segment length is a parameter and the analysis
  // cuts segments (the whole input's key needs none).
  StreamPlugin(float inputSampleRate, bool segmented);

  // The features of the finished input, by output number; origin is the
  // host's time of the first frame.
  virtual FeatureSet featuresOf(const Tonvera::StreamKeyResult& result, const Vamp::RealTime& origin) const = 0;

  // The input rate as a whole number of frames per second, or 0 when the
  // front-end rules refuse it.
  std::uint32_t acceptedRate() const;
  // The current segment length in frames at the accepted rate (0 when the
  // rate is refused).
  std::uint64_t segmentFrames() const;
  double segmentSeconds() const;

private:
  void start();
  void feedHeldSilence();

  const bool segmented;
  double seconds;
  Tonvera::KeyMethod method;

  std::unique_ptr<Tonvera::Tonvera> facade;
  std::unique_ptr<Tonvera::KeyAnalysis> analysis;
  std::size_t channels = 0;
  std::size_t stepFrames = 0;
  std::vector<float> interleaved;
  std::vector<float> silence;
  // Silent frames not yet given to the analysis. The host pads the last
  // block with zeros to a whole block, so silence is fed only once sound
  // follows it: the input's length, and so every result, then stays the
  // same at any block size. Trailing silence holds no key.
  std::uint64_t heldSilentFrames = 0;
  bool started = false;
  Vamp::RealTime firstTime;
};

} // namespace TonveraVamp

#endif
