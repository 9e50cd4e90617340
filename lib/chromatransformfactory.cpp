/*
 * Keeps one ChromaTransform per frame rate in an append-only list of wrappers, building each on
 * first request. A lookup scans the list without taking a lock, and only building a new transform
 * takes creationMutex.
 */
#include <tonvera/chromatransformfactory.h>

#include "appendonlylist.h"

namespace Tonvera {

ChromaTransformFactory::ChromaTransformFactory() : wrappers(std::make_unique<detail::AppendOnlyList<ChromaTransformWrapper>>()) {}

ChromaTransformFactory::~ChromaTransformFactory() = default;

std::size_t ChromaTransformFactory::getEntryCount() const { return wrappers->size(); }

ChromaTransformFactory::ChromaTransformWrapper::ChromaTransformWrapper(
    std::uint32_t rate, std::unique_ptr<const ChromaTransform> transform)
    : frameRate(rate), chromaTransform(std::move(transform)) {}

const ChromaTransformFactory::ChromaTransformWrapper*
ChromaTransformFactory::find(std::uint32_t frameRate) const {
  return wrappers->find(
      [frameRate](const ChromaTransformWrapper& w) { return w.getFrameRate() == frameRate; });
}

// The check before the lock means a rate that is already built costs only a scan. A miss takes the
// lock and checks again before building, so two threads asking for the same new rate end up with a
// single transform.
const ChromaTransform* ChromaTransformFactory::getChromaTransform(std::uint32_t frameRate) {
  if (const ChromaTransformWrapper* hit = find(frameRate)) return hit->getChromaTransform();
  std::lock_guard<std::mutex> lock(creationMutex);
  // Another thread may have built it while this one waited for the lock.
  if (const ChromaTransformWrapper* hit = find(frameRate)) return hit->getChromaTransform();
  auto transform = std::make_unique<const ChromaTransform>(frameRate);
  return wrappers
      ->append(std::make_unique<ChromaTransformWrapper>(frameRate, std::move(transform)))
      ->getChromaTransform();
}

} // namespace Tonvera
