/*
 * Keeps a running digest of a float sample stream, so that two analyses can be told to have read
 * the same audio. The constructor seeds lane 0 with the rate and channel count. add() feeds
 * samples as raw bit patterns in fixed-size chunks and keeps leftovers in a tail buffer. fold()
 * mixes in the tail and the count without changing any state, so text() and == can be called at
 * any point and feeding can go on after.
 */
#include <tonvera/file/audiodigest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TonveraFile {

namespace {

constexpr std::uint64_t PRIME1 = 0x9e3779b185ebca87ull;
constexpr std::uint64_t PRIME2 = 0xc2b2ae3d27d4eb4full;

std::uint64_t rotated(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

std::uint64_t step(std::uint64_t lane, std::uint64_t word) { return rotated(lane + word * PRIME2, 31) * PRIME1; }

// Two 32-bit sample words make one 64-bit word, with the first in the high half.
std::uint64_t word(const std::uint32_t* bits) { return (static_cast<std::uint64_t>(bits[0]) << 32) | bits[1]; }

} // namespace

AudioDigest::AudioDigest(std::uint32_t rate, std::uint32_t channels) {
  lanes[0] = step(lanes[0], (static_cast<std::uint64_t>(rate) << 32) | channels);
}

void AudioDigest::round(const std::uint32_t* bits) {
  for (std::size_t lane = 0; lane < 4; ++lane) lanes[lane] = step(lanes[lane], word(bits + 2 * lane));
}

// Chunk boundaries fall at fixed sample indices whatever the call sizes: the tail is topped up
// first, so the same stream split across calls of any lengths gives the same digest.
void AudioDigest::add(const float* values, std::size_t count) {
  samples += count;
  std::size_t i = 0;
  if (tailCount > 0) {
    const std::size_t take = std::min(count, CHUNK - tailCount);
    std::memcpy(tail + tailCount, values, take * sizeof(float));
    tailCount += take;
    i = take;
    if (tailCount < CHUNK) return;
    round(tail);
    tailCount = 0;
  }
  std::uint32_t bits[CHUNK];
  for (; i + CHUNK <= count; i += CHUNK) {
    std::memcpy(bits, values + i, sizeof bits);
    round(bits);
  }
  tailCount = count - i;
  std::memcpy(tail, values + i, tailCount * sizeof(float));
}

void AudioDigest::fold(std::uint64_t& first, std::uint64_t& second) const {
  std::uint64_t closing[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
  // Leftover samples go to the four lanes in turn, each with bit 32 set above its own 32 bits.
  for (std::size_t k = 0; k < tailCount; ++k) closing[k % 4] = step(closing[k % 4], tail[k] | (std::uint64_t{1} << 32));
  first = rotated(closing[0], 1) + rotated(closing[1], 7) + rotated(closing[2], 12) + rotated(closing[3], 18);
  second = step(step(step(step(samples, closing[3]), closing[2]), closing[1]), closing[0]);
}

bool AudioDigest::operator==(const AudioDigest& other) const {
  // Unequal counts are told apart without folding.
  if (samples != other.samples) return false;
  std::uint64_t a1, a2, b1, b2;
  fold(a1, a2);
  other.fold(b1, b2);
  return a1 == b1 && a2 == b2;
}

std::string AudioDigest::text() const {
  std::uint64_t first, second;
  fold(first, second);
  char out[64];
  std::snprintf(out, sizeof out, "%016llx%016llx/%llu", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second), static_cast<unsigned long long>(samples));
  return out;
}

} // namespace TonveraFile
