/*
 * Builds the key profiles once, as a function-local static on first call, and returns that same
 * object each time; its four rows form two identical pairs.
 */
#include <tonvera/keyprofileclassifier.h>

namespace Tonvera {

const KeyProfiles& learnedKeyProfiles() {
  // Placeholder until trained: Krumhansl and Kessler's probe-tone ratings.
  static const KeyProfiles profiles = {
      {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
      {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17},
      {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
      {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17},
      0.5};
  return profiles;
}

} // namespace Tonvera
