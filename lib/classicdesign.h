#ifndef TONVERA_CLASSICDESIGN_H
#define TONVERA_CLASSICDESIGN_H

// Internal: the facade's preprocessing choices, for the code that does the
// facade's work on its behalf and must get the same numbers.

#include <cstdint>

namespace Tonvera {
namespace detail {

// The facade's decimation factor at a frame rate: 0 for a rate it cannot
// analyse.
std::uint32_t classicDecimationFactor(std::uint32_t frameRate);
// The corner frequency of the facade's low-pass filter.
double classicCornerFrequency();

} // namespace detail
} // namespace Tonvera

#endif
