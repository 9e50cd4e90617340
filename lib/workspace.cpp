#include <tonvera/workspace.h>

namespace Tonvera {

Workspace::Workspace() = default;

// Releases the FFT, the accumulated chromagram and the filter delay line, in that order.
Workspace::~Workspace() {
  analysisFft.reset();
  accumulatedChromagram.reset();
  filterDelayLine.reset();
}

} // namespace Tonvera
