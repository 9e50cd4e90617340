#ifndef TONVERA_FILE_AUDIODIGEST_H
#define TONVERA_FILE_AUDIODIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace TonveraFile {

// A fingerprint of decoded audio: its rate, channel count and every sample's
// bits, in order, however the samples were split into blocks. Taken while a
// file is analysed, it lets a tagged copy be checked against the audio the
// key came from by decoding the copy alone. It guards against accidents
// (a writer that damaged the audio), not against an adversary: two 64-bit
// lanes of different multiplicative hashes.
class AudioDigest {
public:
  AudioDigest() = default;
  AudioDigest(std::uint32_t rate, std::uint32_t channels);

  void add(const float* samples, std::size_t count);

  std::uint64_t getSampleCount() const { return samples; }
  bool operator==(const AudioDigest& other) const;
  bool operator!=(const AudioDigest& other) const { return !(*this == other); }
  // 32 hex digits and the sample count, for messages and tests.
  std::string text() const;

private:
  void mix(std::uint64_t word);

  std::uint64_t first = 0xcbf29ce484222325ull;
  std::uint64_t second = 0x9e3779b97f4a7c15ull;
  std::uint64_t samples = 0;
  // Half of an 8-byte word waiting for its other half.
  std::uint32_t pendingBits = 0;
  bool pending = false;
};

} // namespace TonveraFile

#endif
