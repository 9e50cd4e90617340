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
// (a writer that damaged the audio), not against an adversary: four
// independent 64-bit multiply-rotate lanes over 32-byte chunks (so they run
// side by side, a small share of a decode's cost), folded into two words.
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
  static constexpr std::size_t CHUNK = 8; // samples a round takes
  void round(const std::uint32_t* bits);
  void fold(std::uint64_t& first, std::uint64_t& second) const;

  std::uint64_t lanes[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                            0x082efa98ec4e6c89ull};
  std::uint64_t samples = 0;
  // Samples of a chunk not yet complete, so block boundaries never matter.
  std::uint32_t tail[CHUNK] = {};
  std::size_t tailCount = 0;
};

} // namespace TonveraFile

#endif
