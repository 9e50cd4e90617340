#ifndef TONVERA_VAMP_KEYREGIONS_H
#define TONVERA_VAMP_KEYREGIONS_H

#include <cstdint>
#include <vector>

#include <vamp-sdk/Plugin.h>

#include <tonvera/keyanalysis.h>

namespace TonveraVamp {

// A stretch of the input in one key: what the key-over-time output draws.
// The output knows nothing of where the stretches come from, so a finer
// source of key changes can replace the segments without touching it.
struct KeyRegion {
  std::uint64_t firstFrame = 0; // from the first frame the host gave
  std::uint64_t frameCount = 0;
  Tonvera::musical_key_t key = Tonvera::KEY_SILENCE;
  double confidence = 0.0;
};

// One region per segment, in stream order.
std::vector<KeyRegion> segmentRegions(const Tonvera::StreamKeyResult& result);

// Where the key changes: the analysis's key regions when its method gives
// them (harmonic), otherwise one region per segment.
std::vector<KeyRegion> keyRegions(const Tonvera::StreamKeyResult& result);

// One feature per region: timestamped at its start (after origin), lasting
// as long as it does, values {key number, confidence}, labelled with the
// key's name.
Vamp::Plugin::FeatureList regionFeatures(const std::vector<KeyRegion>& regions, std::uint32_t rate,
                                         const Vamp::RealTime& origin);

} // namespace TonveraVamp

#endif
