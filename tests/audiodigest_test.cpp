// The digest a tagged copy is checked against: the same audio gives the same
// digest however it was cut into blocks, and any other audio another one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tonvera/file/audiodigest.h>

using TonveraFile::AudioDigest;

namespace {

std::vector<float> someAudio(std::size_t count) {
  std::vector<float> v(count);
  // The sine of i*i mod 9973 gives floats that vary irregularly along the array, and the same ones
  // on every run.
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 9973)));
  return v;
}

// Feeds the digest consecutive blocks of the given size, with a shorter last block. Rate and
// channels go to the constructor, and both change the digest.
AudioDigest inBlocks(const std::vector<float>& audio, std::size_t block, std::uint32_t rate = 44100,
                     std::uint32_t channels = 2) {
  AudioDigest d(rate, channels);
  for (std::size_t at = 0; at < audio.size(); at += block)
    d.add(audio.data() + at, std::min(block, audio.size() - at));
  return d;
}

} // namespace

TEST(AudioDigest, BlockSizesNeverMatter) {
  for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 1001u}) {
    const std::vector<float> audio = someAudio(length);
    // An empty input uses block size 1, because a block size of 0 would never advance at.
    const AudioDigest whole = inBlocks(audio, length ? length : 1);
    for (const std::size_t block : {1u, 2u, 3u, 5u, 8u, 13u, 64u}) {
      const AudioDigest cut = inBlocks(audio, block);
      EXPECT_TRUE(cut == whole) << length << " in blocks of " << block;
      EXPECT_EQ(cut.text(), whole.text());
    }
    // The sample count is the number of floats fed in, whatever the channel count.
    EXPECT_EQ(whole.getSampleCount(), length);
  }
}

TEST(AudioDigest, AnyOtherAudioDiffers) {
  const std::vector<float> audio = someAudio(1001);
  const AudioDigest reference = inBlocks(audio, 100);
  std::vector<std::pair<std::string, AudioDigest>> others;
  for (const std::size_t at : {0u, 500u, 999u, 1000u}) { // in whole chunks and in the tail
    std::vector<float> changed = audio;
    std::uint32_t bits;
    // memcpy carries the float's bits into an integer and back, so a single bit is flipped without
    // type punning through pointers.
    std::memcpy(&bits, &changed[at], sizeof bits);
    bits ^= 1u; // the lowest bit of one sample
    std::memcpy(&changed[at], &bits, sizeof bits);
    others.emplace_back("bit of sample " + std::to_string(at), inBlocks(changed, 100));
  }
  std::vector<float> swapped = audio;
  std::swap(swapped[10], swapped[11]);
  others.emplace_back("two samples swapped", inBlocks(swapped, 100));
  others.emplace_back("one sample fewer", inBlocks(std::vector<float>(audio.begin(), audio.end() - 1), 100));
  std::vector<float> longer = audio;
  longer.push_back(0.0f);
  others.emplace_back("a zero more", inBlocks(longer, 100));
  // Changing only the rate or only the channel count, with the same samples, also changes the
  // digest.
  others.emplace_back("another rate", inBlocks(audio, 100, 48000));
  others.emplace_back("another channel count", inBlocks(audio, 100, 44100, 1));
  for (const auto& [what, digest] : others) {
    EXPECT_FALSE(digest == reference) << what;
    EXPECT_NE(digest.text(), reference.text()) << what;
  }
}
