#ifndef TONVERA_AUDIODATAACCESS_H
#define TONVERA_AUDIODATAACCESS_H

// Internal: the library's own passes over a buffer's storage, which the
// public interface keeps out of sight.

#include <cstddef>
#include <cstdint>

#include <tonvera/audiodata.h>

#include "samplequeue.h"

namespace Tonvera {
namespace detail {

struct AudioDataAccess {
  // Calls visit(pointer, length) for the runs of contiguous storage that hold
  // samples [first, first + n), in order. The range must lie inside the buffer.
  template <typename Visit>
  static void visitSamples(const AudioData& audio, std::uint32_t first, std::uint32_t n, Visit visit) {
    audio.samples->forEachSpan(first, n, visit);
  }
};

} // namespace detail
} // namespace Tonvera

#endif
