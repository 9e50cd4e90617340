/*
 * Caches designed low-pass filters so that each combination of order, frame rate, corner frequency
 * and FFT frame size is designed once. A lookup first searches the list without the lock. On a
 * miss, it takes creationMutex, searches again, and only then designs a filter and appends it. The
 * returned pointers refer to filters held inside the list's wrappers.
 */
#include <tonvera/lowpassfilterfactory.h>

#include "appendonlylist.h"

namespace Tonvera {

LowPassFilterFactory::LowPassFilterFactory() : wrappers(std::make_unique<detail::AppendOnlyList<LowPassFilterWrapper>>()) {}

LowPassFilterFactory::~LowPassFilterFactory() = default;

std::size_t LowPassFilterFactory::getEntryCount() const { return wrappers->size(); }

LowPassFilterFactory::LowPassFilterWrapper::LowPassFilterWrapper(
    std::uint32_t designOrder, std::uint32_t rate, double corner, std::uint32_t size,
    std::unique_ptr<const LowPassFilter> filter)
    : order(designOrder), frameRate(rate), cornerFrequency(corner), fftFrameSize(size),
      lowPassFilter(std::move(filter)) {}

const LowPassFilterFactory::LowPassFilterWrapper*
LowPassFilterFactory::find(std::uint32_t order, std::uint32_t frameRate, double cornerFrequency,
                           std::uint32_t fftFrameSize) const {
  return wrappers->find([&](const LowPassFilterWrapper& w) {
    return w.getOrder() == order && w.getFrameRate() == frameRate &&
           w.getCornerFrequency() == cornerFrequency && w.getFftFrameSize() == fftFrameSize;
  });
}

const LowPassFilter* LowPassFilterFactory::getLowPassFilter(std::uint32_t order,
                                                            std::uint32_t frameRate,
                                                            double cornerFrequency,
                                                            std::uint32_t fftFrameSize) {
  if (const LowPassFilterWrapper* hit = find(order, frameRate, cornerFrequency, fftFrameSize))
    return hit->getLowPassFilter();
  // The lock is held through the design below, so other misses wait even when their parameters
  // differ.
  std::lock_guard<std::mutex> lock(creationMutex);
  // Another thread may have designed it while this one waited for the lock.
  if (const LowPassFilterWrapper* hit = find(order, frameRate, cornerFrequency, fftFrameSize))
    return hit->getLowPassFilter();
  auto filter = std::make_unique<const LowPassFilter>(order, frameRate, cornerFrequency, fftFrameSize);
  // The wrapper takes ownership of the filter, and the list owns the wrapper.
  return wrappers
      ->append(std::make_unique<LowPassFilterWrapper>(order, frameRate, cornerFrequency, fftFrameSize,
                                                     std::move(filter)))
      ->getLowPassFilter();
}

} // namespace Tonvera
