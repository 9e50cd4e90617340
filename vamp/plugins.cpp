// The library's entry point, the only symbol it exports.

#include <vamp-sdk/PluginAdapter.h>
#include <vamp/vamp.h>

#include "keyplugins.h"

namespace {

// One static adapter per plugin class, and the index passed to vampGetPluginDescriptor chooses
// among them.
Vamp::PluginAdapter<TonveraVamp::KeyPlugin> keyAdapter;
Vamp::PluginAdapter<TonveraVamp::KeyTrackPlugin> keyTrackAdapter;
Vamp::PluginAdapter<TonveraVamp::KeygramPlugin> keygramAdapter;

} // namespace

const VampPluginDescriptor*
vampGetPluginDescriptor(unsigned int version, unsigned int index) {
  // Hosts reporting an API version below 1 get no plugins.
  if (version < 1) return nullptr;
  switch (index) {
  case 0: return keyAdapter.getDescriptor();
  case 1: return keyTrackAdapter.getDescriptor();
  case 2: return keygramAdapter.getDescriptor();
  // Returning null past index 2 tells the host there are exactly three plugins.
  default: return nullptr;
  }
}
