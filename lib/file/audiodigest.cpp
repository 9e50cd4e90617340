#include <tonvera/file/audiodigest.h>

#include <cstdio>
#include <cstring>

namespace TonveraFile {

AudioDigest::AudioDigest(std::uint32_t rate, std::uint32_t channels) {
  mix((static_cast<std::uint64_t>(rate) << 32) | channels);
}

void AudioDigest::mix(std::uint64_t word) {
  first = (first ^ word) * 0x100000001b3ull;
  second += word * 0xc2b2ae3d27d4eb4full;
  second = ((second << 31) | (second >> 33)) * 0x9e3779b185ebca87ull;
}

void AudioDigest::add(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    // Pairs of samples make one word wherever the blocks were cut.
    if (pending) mix((static_cast<std::uint64_t>(pendingBits) << 32) | bits);
    else pendingBits = bits;
    pending = !pending;
  }
  samples += count;
}

bool AudioDigest::operator==(const AudioDigest& other) const {
  return first == other.first && second == other.second && samples == other.samples &&
         pending == other.pending && (!pending || pendingBits == other.pendingBits);
}

std::string AudioDigest::text() const {
  AudioDigest closed = *this;
  if (closed.pending) closed.mix(closed.pendingBits);
  char out[64];
  std::snprintf(out, sizeof out, "%016llx%016llx/%llu", static_cast<unsigned long long>(closed.first),
                static_cast<unsigned long long>(closed.second), static_cast<unsigned long long>(samples));
  return out;
}

} // namespace TonveraFile
