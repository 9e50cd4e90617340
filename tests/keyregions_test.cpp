// The key-region decoder on evidence made up step by step: what it decodes
// from steady keys, changes, blips and stretches with no key; that the
// regions never depend on how the evidence arrives; that it decides at its
// lag; the invariants of its regions on noise; and its error contract.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <tonvera/keyregions.h>

#include "expect.h"

using namespace Tonvera;

namespace {

constexpr std::uint64_t STEP = 1000;
constexpr int NONE = KEY_SILENCE;

// Evidence for one key: `strength` on it, the rest spread over the others.
KeyEvidence evidenceFor(int key, double strength = 0.6) {
  KeyEvidence e;
  for (std::size_t k = 0; k < 24; ++k) e.keys[k] = (1.0 - strength) / 23.0;
  e.keys[static_cast<std::size_t>(key)] = strength;
  return e;
}

KeyEvidence noKeyEvidence() {
  KeyEvidence e = evidenceFor(0, 1.0 / 24.0);
  e.noKey = 0.95;
  return e;
}

// Runs of (key, steps); key KEY_SILENCE makes "no key" steps.
std::vector<KeyEvidence> runs(const std::vector<std::pair<int, int>>& parts) {
  std::vector<KeyEvidence> out;
  for (const auto& [key, steps] : parts)
    for (int i = 0; i < steps; ++i) out.push_back(key == NONE ? noKeyEvidence() : evidenceFor(key));
  return out;
}

KeyRegionSettings settings(std::uint32_t minimum = 4, std::uint32_t lag = 6) {
  KeyRegionSettings s;
  s.evidenceWeight = 1.0;
  s.changeCost = 6.0;
  s.minimumSteps = minimum;
  s.lagSteps = lag;
  return s;
}

// Everything the decoder gives, the evidence handed over in blocks of
// `block` steps, settled regions taken after every block.
std::vector<KeyRegion> decodeAll(const std::vector<KeyEvidence>& evidence, std::uint64_t frames,
                                 const KeyRegionSettings& s = settings(), std::size_t block = 1) {
  KeyRegionDecoder decoder(STEP, s);
  std::vector<KeyRegion> out;
  for (std::size_t i = 0; i < evidence.size(); i += block) {
    decoder.add(evidence.data() + i, std::min(block, evidence.size() - i));
    for (const KeyRegion& r : decoder.takeSettled()) out.push_back(r);
  }
  for (const KeyRegion& r : decoder.finish(frames)) out.push_back(r);
  return out;
}

struct Span {
  std::uint64_t first;
  std::uint64_t count;
  int key;
};

std::vector<Span> spans(const std::vector<KeyRegion>& regions) {
  std::vector<Span> out;
  for (const KeyRegion& r : regions) out.push_back({r.firstFrame, r.frameCount, static_cast<int>(r.key)});
  return out;
}

bool operator==(const Span& a, const Span& b) { return a.first == b.first && a.count == b.count && a.key == b.key; }

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{" << s.first << ", " << s.count << ", " << s.key << "}";
}

struct Case {
  const char* name;
  std::vector<std::pair<int, int>> parts;
  std::uint64_t frames;
  std::vector<Span> expected;
};

const Case CASES[] = {
    {"steady key, one region", {{6, 30}}, 30 * STEP, {{0, 30 * STEP, 6}}},
    {"last step cut short", {{6, 30}}, 29 * STEP + 1, {{0, 29 * STEP + 1, 6}}},
    {"frames past the last step join it", {{6, 30}}, 30 * STEP + 400, {{0, 30 * STEP + 400, 6}}},
    {"clean change at its step", {{6, 20}, {15, 20}}, 40 * STEP, {{0, 20 * STEP, 6}, {20 * STEP, 20 * STEP, 15}}},
    {"blip shorter than the minimum absorbed", {{6, 15}, {13, 2}, {6, 15}}, 32 * STEP, {{0, 32 * STEP, 6}}},
    {"stretch of the minimum length kept",
     {{6, 15}, {20, 6}, {6, 15}},
     36 * STEP,
     {{0, 15 * STEP, 6}, {15 * STEP, 6 * STEP, 20}, {21 * STEP, 15 * STEP, 6}}},
    {"stretch with no key",
     {{6, 12}, {NONE, 8}, {21, 12}},
     32 * STEP,
     {{0, 12 * STEP, 6}, {12 * STEP, 8 * STEP, NONE}, {20 * STEP, 12 * STEP, 21}}},
    {"stream shorter than the minimum", {{9, 2}}, 2 * STEP, {{0, 2 * STEP, 9}}},
};

class KeyRegionCases : public testing::TestWithParam<Case> {};

TEST_P(KeyRegionCases, DecodesTheRegions) {
  const Case& c = GetParam();
  EXPECT_EQ(spans(decodeAll(runs(c.parts), c.frames)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Evidence, KeyRegionCases, testing::ValuesIn(CASES), [](const testing::TestParamInfo<Case>& param) {
  std::string name;
  for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Evidence with noise: a key's strength wanders and a wrong key sometimes wins a step.
std::vector<KeyEvidence> noisy(std::size_t steps, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<KeyEvidence> out;
  std::size_t key = 0;
  for (std::size_t i = 0; i < steps; ++i) {
    if (i % 37 == 0) key = random() % 24;
    KeyEvidence e;
    for (double& p : e.keys) p = unit(random);
    e.keys[key] += 4.0 * unit(random);
    if (unit(random) < 0.05) e.noKey = unit(random);
    out.push_back(e);
  }
  return out;
}

TEST(KeyRegionDecoder, RegionsCoverTheStreamWithoutShortOnesOrRepeatedKeys) {
  for (std::uint32_t minimum : {1u, 3u, 7u}) {
    const std::vector<KeyEvidence> e = noisy(500, minimum);
    const std::vector<KeyRegion> regions = decodeAll(e, 500 * STEP - 7, settings(minimum, 5));
    ASSERT_FALSE(regions.empty());
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].firstFrame, at);
      if (i + 1 < regions.size()) {
        EXPECT_GE(regions[i].frameCount, minimum * STEP) << "region " << i;
        EXPECT_NE(regions[i].key, regions[i + 1].key) << "region " << i;
      }
      EXPECT_GE(regions[i].confidence, 0.0);
      EXPECT_LE(regions[i].confidence, 1.0);
      at += regions[i].frameCount;
    }
    EXPECT_EQ(at, 500 * STEP - 7);
  }
}

TEST(KeyRegionDecoder, HowEvidenceArrivesNeverChangesTheRegions) {
  const std::vector<KeyEvidence> e = noisy(300, 11);
  const std::vector<Span> once = spans(decodeAll(e, 300 * STEP, settings(), e.size()));
  ASSERT_GT(once.size(), 2u);
  for (std::size_t block : {1u, 2u, 7u, 64u}) EXPECT_EQ(spans(decodeAll(e, 300 * STEP, settings(), block)), once);
}

TEST(KeyRegionDecoder, ConfidenceIsTheMeanProbabilityOfTheKey) {
  std::vector<KeyEvidence> e = runs({{4, 10}});
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = evidenceFor(4, i % 2 ? 0.5 : 0.7);
  const std::vector<KeyRegion> regions = decodeAll(e, 10 * STEP);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_NEAR(regions[0].confidence, 0.6, 1e-12);
}

TEST(KeyRegionDecoder, SettlesARegionWithinTheLagOfItsEnd) {
  // Memory stays flat because every step is decided lagSteps after it
  // arrives: a region is handed over as soon as the step after it is.
  const std::uint32_t lag = 6;
  KeyRegionDecoder decoder(STEP, settings(4, lag));
  const std::vector<KeyEvidence> e = runs({{6, 20}, {15, 20}, {8, 20}});
  std::vector<std::size_t> settledAt;
  for (std::size_t i = 0; i < e.size(); ++i) {
    decoder.add(e[i]);
    for (const KeyRegion& r : decoder.takeSettled()) {
      (void)r;
      settledAt.push_back(i);
    }
  }
  EXPECT_EQ(settledAt, (std::vector<std::size_t>{20 + lag, 40 + lag}));
  EXPECT_EQ(decoder.getStepCount(), 60u);
  EXPECT_EQ(decoder.finish(60 * STEP).size(), 1u);
}

TEST(KeyRegionDecoder, LongSteadyStreamSettlesNothingUntilTheEnd) {
  KeyRegionDecoder decoder(STEP, settings());
  const KeyEvidence e = evidenceFor(3);
  for (int i = 0; i < 20000; ++i) decoder.add(e);
  EXPECT_TRUE(decoder.takeSettled().empty());
  const std::vector<KeyRegion> last = decoder.finish(20000 * STEP);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].frameCount, 20000 * STEP);
}

TEST(KeyRegionDecoder, NoStepsNoRegions) {
  KeyRegionDecoder decoder(STEP);
  EXPECT_TRUE(decoder.finish(0).empty());
}

TEST(KeyRegionDecoder, RefusesWrongSettings) {
  KeyRegionSettings s;
  EXPECT_EQ(thrownMessage([] { KeyRegionDecoder d(0); }), "Step must be > 0");
  s.minimumSteps = 0;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Minimum region length must be > 0");
  s = KeyRegionSettings();
  s.lagSteps = 0;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Lag must be > 0");
  const double wrong[] = {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (double v : wrong)
    for (double KeyRegionSettings::*field : {&KeyRegionSettings::evidenceWeight, &KeyRegionSettings::changeCost,
                                             &KeyRegionSettings::fifthCost, &KeyRegionSettings::modeCost,
                                             &KeyRegionSettings::noKeyCost}) {
      s = KeyRegionSettings();
      s.*field = v;
      EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Region settings must be finite and not negative");
    }
  s = KeyRegionSettings();
  s.evidenceWeight = 0.0;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Region settings must be finite and not negative");
  s = KeyRegionSettings();
  s.minimumSteps = 2622;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Minimum region length must be at most 2621 steps");
}

TEST(KeyRegionDecoder, RefusesWrongEvidenceHavingAddedNone) {
  std::vector<KeyEvidence> wrong(5, evidenceFor(2));
  wrong[1].keys[3] = -0.1;
  wrong[2].keys[0] = std::numeric_limits<double>::quiet_NaN();
  wrong[3].noKey = 1.5;
  wrong[4].keys = {};
  for (std::size_t i = 1; i < wrong.size(); ++i) {
    KeyRegionDecoder decoder(STEP, settings());
    const KeyEvidence block[2] = {evidenceFor(2), wrong[i]};
    EXPECT_EQ(thrownMessage([&] { decoder.add(block, 2); }), "Key evidence must be finite and not negative") << i;
    EXPECT_EQ(decoder.getStepCount(), 0u);
  }
  // Certain "no key" needs no keys.
  KeyRegionDecoder decoder(STEP, settings());
  KeyEvidence silent;
  silent.noKey = 1.0;
  decoder.add(silent);
  const std::vector<KeyRegion> r = decoder.finish(STEP);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].key, KEY_SILENCE);
}

TEST(KeyRegionDecoder, RefusesAnEndBeforeTheLastStepAndASecondFinish) {
  KeyRegionDecoder decoder(STEP, settings());
  decoder.add(runs({{1, 3}}).data(), 3);
  EXPECT_EQ(thrownMessage([&] { decoder.finish(2 * STEP); }), "Stream ends before its last step");
  EXPECT_EQ(decoder.finish(2 * STEP + 1).size(), 1u);
  EXPECT_EQ(thrownMessage([&] { decoder.finish(3 * STEP); }), "Decoder is finished");
  EXPECT_EQ(thrownMessage([&] { decoder.add(evidenceFor(1)); }), "Decoder is finished");
}

} // namespace
