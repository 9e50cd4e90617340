/*
 * Caches one Blackman window per frame size in an append-only list, building each the first time
 * it is asked for. Lookups take no lock. Only creation takes creationMutex, and the list is
 * searched again under it, so two threads asking for the same new size build it once.
 */
#include <tonvera/temporalwindowfactory.h>

#include "appendonlylist.h"

#include <memory>

#include <tonvera/windowfunction.h>

namespace Tonvera {

TemporalWindowFactory::TemporalWindowFactory() : wrappers(std::make_unique<detail::AppendOnlyList<TemporalWindowWrapper>>()) {}

TemporalWindowFactory::~TemporalWindowFactory() = default;

std::size_t TemporalWindowFactory::getEntryCount() const { return wrappers->size(); }

// Value n of a frameSize-point window comes from WindowFunction's Blackman formula; a frameSize of
// 0 gives an empty window.
TemporalWindowFactory::TemporalWindowWrapper::TemporalWindowWrapper(std::uint32_t frameSize) {
  const WindowFunction windowFunction;
  temporalWindow.resize(frameSize);
  for (std::uint32_t n = 0; n < frameSize; ++n)
    temporalWindow[n] = windowFunction.window(TEMPORAL_WINDOW_BLACKMAN, static_cast<std::int32_t>(n),
                                              static_cast<std::int32_t>(frameSize));
}

const TemporalWindowFactory::TemporalWindowWrapper*
TemporalWindowFactory::find(std::uint32_t frameSize) const {
  return wrappers->find(
      [frameSize](const TemporalWindowWrapper& w) { return w.getFrameSize() == frameSize; });
}

const std::vector<double>* TemporalWindowFactory::getTemporalWindow(std::uint32_t frameSize) {
  if (const TemporalWindowWrapper* hit = find(frameSize)) return hit->getTemporalWindow();
  std::lock_guard<std::mutex> lock(creationMutex);
  // Another thread may have built it while this one waited for the lock.
  if (const TemporalWindowWrapper* hit = find(frameSize)) return hit->getTemporalWindow();
  return wrappers->append(std::make_unique<TemporalWindowWrapper>(frameSize))->getTemporalWindow();
}

} // namespace Tonvera
