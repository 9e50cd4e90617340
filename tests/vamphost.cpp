// A Vamp host for the plugin's tests: runs one plugin output over a sound
// file at the block and step sizes it is told, with parameters set, and
// prints the features as vamp-simple-host does. vamp-simple-host always uses
// the plugin's preferred sizes and default parameters; this host asks for
// others, as Sonic Visualiser or Audacity may.
//
//   tonvera-vamp-host FILE PLUGIN OUTPUT BLOCK STEP [PARAMETER=VALUE...]
//
// Exit status: 0 when the plugin ran, 3 when its initialise() refused, 1 when
// the file or plugin cannot be loaded, 2 for a wrong command line.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>
#include <vamp-hostsdk/PluginLoader.h>

using Vamp::Plugin;
using Vamp::RealTime;
using Vamp::HostExt::PluginLoader;

namespace {

void print(const Plugin::FeatureList& features) {
  for (const Plugin::Feature& f : features) {
    std::cout << f.timestamp.toString();
    if (f.hasDuration) std::cout << "," << f.duration.toString();
    std::cout << ":";
    for (const float v : f.values) std::cout << " " << v;
    std::cout << " " << f.label << "\n";
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: tonvera-vamp-host FILE PLUGIN OUTPUT BLOCK STEP [PARAMETER=VALUE...]\n";
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> audio(static_cast<std::size_t>(info.frames) * channels);
  const sf_count_t frames = sf_readf_float(file, audio.data(), info.frames);
  sf_close(file);

  PluginLoader* loader = PluginLoader::getInstance();
  std::unique_ptr<Plugin> plugin(loader->loadPlugin(loader->composePluginKey("tonvera", argv[2]),
                                                    static_cast<float>(info.samplerate), 0));
  if (!plugin) {
    std::cerr << "cannot load tonvera:" << argv[2] << "\n";
    return 1;
  }
  int output = -1;
  const Plugin::OutputList outputs = plugin->getOutputDescriptors();
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i].identifier == argv[3]) output = static_cast<int>(i);
  if (output < 0) {
    std::cerr << "no output " << argv[3] << "\n";
    return 1;
  }
  const auto block = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
  const auto step = static_cast<std::size_t>(std::strtoul(argv[5], nullptr, 10));
  for (int i = 6; i < argc; ++i) {
    const std::string setting = argv[i];
    const std::size_t equals = setting.find('=');
    plugin->setParameter(setting.substr(0, equals), std::strtof(setting.c_str() + equals + 1, nullptr));
  }
  if (!plugin->initialise(channels, step, block)) {
    std::cout << "initialise refused\n";
    return 3;
  }

  // Blocks of block frames every step frames, the last ones padded with
  // zeros, as hosts deliver them.
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(block));
  std::vector<const float*> pointers;
  for (const std::vector<float>& b : buffers) pointers.push_back(b.data());
  for (sf_count_t start = 0; start < frames; start += static_cast<sf_count_t>(step)) {
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t i = 0; i < block; ++i) {
        const sf_count_t frame = start + static_cast<sf_count_t>(i);
        buffers[c][i] = frame < frames ? audio[static_cast<std::size_t>(frame) * channels + c] : 0.0f;
      }
    print(plugin->process(pointers.data(), RealTime::frame2RealTime(static_cast<long>(start),
                                                                    static_cast<unsigned>(info.samplerate)))[output]);
  }
  print(plugin->getRemainingFeatures()[output]);
  return 0;
}
