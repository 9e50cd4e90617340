/*
 * Builds the key-over-time data the Vamp outputs draw: StreamKeyResult regions or segments become
 * plugin-side KeyRegion values, and those become timestamped Vamp features. keyRegions chooses the
 * source, and regionFeatures turns each region into a labelled feature.
 */
#include "keyregions.h"

#include <tonvera/keynotation.h>

namespace TonveraVamp {

std::vector<KeyRegion> segmentRegions(const Tonvera::StreamKeyResult& result) {
  std::vector<KeyRegion> regions;
  regions.reserve(result.segments.size());
  for (const Tonvera::SegmentKeyEstimate& s : result.segments)
    regions.push_back({s.firstFrame, s.frameCount, s.estimate.key, s.estimate.confidence});
  return regions;
}

std::vector<KeyRegion> keyRegions(const Tonvera::StreamKeyResult& result) {
  // When the analysis produced no regions, each segment stands in for one.
  if (result.regions.empty()) return segmentRegions(result);
  std::vector<KeyRegion> regions;
  regions.reserve(result.regions.size());
  for (const Tonvera::KeyRegion& r : result.regions) regions.push_back({r.firstFrame, r.frameCount, r.key, r.confidence});
  return regions;
}

Vamp::Plugin::FeatureList regionFeatures(const std::vector<KeyRegion>& regions, std::uint32_t rate,
                                         const Vamp::RealTime& origin) {
  Vamp::Plugin::FeatureList features;
  features.reserve(regions.size());
  for (const KeyRegion& region : regions) {
    Vamp::Plugin::Feature feature;
    feature.hasTimestamp = true;
    // Start and duration both come from frame counts at the same rate, so neighbouring regions
    // meet without gaps.
    feature.timestamp = origin + Vamp::RealTime::frame2RealTime(static_cast<long>(region.firstFrame), rate);
    feature.hasDuration = true;
    feature.duration = Vamp::RealTime::frame2RealTime(static_cast<long>(region.frameCount), rate);
    feature.values = {static_cast<float>(region.key), static_cast<float>(region.confidence)};
    // The label gives hosts the key's name, while the values keep its number.
    feature.label = Tonvera::keyNotation(region.key).name;
    features.push_back(std::move(feature));
  }
  return features;
}

} // namespace TonveraVamp
