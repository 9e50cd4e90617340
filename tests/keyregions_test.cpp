// The key-region decoder on evidence made up step by step: what it decodes
// from steady keys, changes, blips and stretches with no key; that the
// regions never depend on how the evidence arrives; that it decides at its
// lag; the invariants of its regions on noise; and its error contract. Then
// the regions of the analysis layer and of tonvera-file on two keys.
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

// Evidence steps are STEP frames apart, so step i starts at frame i * 1000; expected spans are
// written in frames and the frame count given to finish() may differ from steps * STEP.
constexpr std::uint64_t STEP = 1000;
// Used both as the key of a run, where it makes "no key" steps, and as the expected key of a
// region with no key.
constexpr int NONE = KEY_SILENCE;

// Evidence for one key: `strength` on it, the rest spread over the others.
KeyEvidence evidenceFor(int key, double strength = 0.6) {
  // With the default strength 0.6, each of the other 23 keys gets 0.4 / 23 (about 0.0174), so the
  // 24 key values sum to 1; noKey is left as KeyEvidence sets it.
  KeyEvidence e;
  for (std::size_t k = 0; k < 24; ++k) e.keys[k] = (1.0 - strength) / 23.0;
  e.keys[static_cast<std::size_t>(key)] = strength;
  return e;
}

KeyEvidence noKeyEvidence() {
  // A strength of 1/24 gives the other keys (23/24) / 23 = 1/24 as well, so all 24 keys are flat
  // and only noKey at 0.95 stands out.
  KeyEvidence e = evidenceFor(0, 1.0 / 24.0);
  e.noKey = 0.95;
  return e;
}

// Runs of (key, steps); key KEY_SILENCE makes "no key" steps.
std::vector<KeyEvidence> runs(const std::vector<std::pair<int, int>>& parts) {
  // Expands the runs in order, so {{6, 15}, {13, 2}} gives 17 steps: 15 for key 6, then 2 for key
  // 13.
  std::vector<KeyEvidence> out;
  for (const auto& [key, steps] : parts)
    for (int i = 0; i < steps; ++i) out.push_back(key == NONE ? noKeyEvidence() : evidenceFor(key));
  return out;
}

// Only these four fields are set; every other field keeps its KeyRegionSettings default, which the
// error-contract test below relies on.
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
  // Settled regions are collected after every add() and finish() gives the rest, so their
  // concatenation is the whole stream; a block equal to evidence.size() hands everything over in
  // one add().
  KeyRegionDecoder decoder(STEP, s);
  std::vector<KeyRegion> out;
  for (std::size_t i = 0; i < evidence.size(); i += block) {
    // The min() trims the last block: 300 steps in blocks of 64 gives four blocks of 64 and one of
    // 44.
    decoder.add(evidence.data() + i, std::min(block, evidence.size() - i));
    for (const KeyRegion& r : decoder.takeSettled()) out.push_back(r);
  }
  for (const KeyRegion& r : decoder.finish(frames)) out.push_back(r);
  return out;
}

// KeyRegion without its confidence, so expected regions can be written as literals and compared
// exactly.
struct Span {
  std::uint64_t first;
  std::uint64_t count;
  int key;
};

std::vector<Span> spans(const std::vector<KeyRegion>& regions) {
  std::vector<Span> out;
  // The key is cast to int so results compare with the plain ints of the cases, NONE included.
  for (const KeyRegion& r : regions) out.push_back({r.firstFrame, r.frameCount, static_cast<int>(r.key)});
  return out;
}

// Needed by EXPECT_EQ on vectors of Span; being in the same namespace as Span, it is found by
// argument-dependent lookup.
bool operator==(const Span& a, const Span& b) { return a.first == b.first && a.count == b.count && a.key == b.key; }

// Lets gtest print a failing Span as {first, count, key} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{" << s.first << ", " << s.count << ", " << s.key << "}";
}

// frames is the stream length passed to finish(), which may end inside or past the last step.
struct Case {
  const char* name;
  std::vector<std::pair<int, int>> parts;
  std::uint64_t frames;
  std::vector<Span> expected;
};

// With minimum 4: the 2-step blip of key 13 is too short and is absorbed into one region of key 6,
// while 6 steps of key 20 stand as their own region; a 2-step stream still gives one region; the
// last region always ends at the frames given, cut short or extended.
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

// Empty fixture that only carries the Case parameter.
class KeyRegionCases : public testing::TestWithParam<Case> {};

// Each case runs with blocks of one step and the default settings of minimum 4 and lag 6.
TEST_P(KeyRegionCases, DecodesTheRegions) {
  const Case& c = GetParam();
  EXPECT_EQ(spans(decodeAll(runs(c.parts), c.frames)), c.expected);
}

// Test names may hold only letters, digits and '_', so every other character becomes '_': "steady
// key, one region" becomes steady_key__one_region. The cast to unsigned char keeps isalnum defined
// for any char.
INSTANTIATE_TEST_SUITE_P(Evidence, KeyRegionCases, testing::ValuesIn(CASES), [](const testing::TestParamInfo<Case>& param) {
  std::string name;
  for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Evidence with noise: a key's strength wanders and a wrong key sometimes wins a step.
std::vector<KeyEvidence> noisy(std::size_t steps, unsigned seed) {
  // A fixed seed makes the noise repeatable. The leading key is redrawn every 37 steps and may
  // come up the same; all keys get 0..1, the leading key up to 4 more, so it usually but not
  // always wins; about 5 % of steps get a random noKey.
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

// Every region must start where the one before ended, from 0, and the lengths must add up to the
// frames given. Adjacent keys must differ, and every region but the last must be at least minimum
// steps long. The last is exempt because the stream ends 7 frames short of 500 steps, so a last
// region of exactly minimum steps falls just below minimum * STEP. The seed equals the minimum, so
// each minimum sees different noise.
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

// The opening settings keep openingSteps 2 below the minimum 4, as the constructor requires. The
// ASSERT makes sure the noise does produce changes, so that equal spans across block sizes mean
// something.
TEST(KeyRegionDecoder, HowEvidenceArrivesNeverChangesTheRegions) {
  const std::vector<KeyEvidence> e = noisy(300, 11);
  KeyRegionSettings opening = settings();
  opening.openingSteps = 2;
  opening.openingWeight = 3.0;
  for (const KeyRegionSettings& s : {settings(), opening}) {
    const std::vector<Span> once = spans(decodeAll(e, 300 * STEP, s, e.size()));
    ASSERT_GT(once.size(), 2u);
    for (std::size_t block : {1u, 2u, 7u, 64u}) EXPECT_EQ(spans(decodeAll(e, 300 * STEP, s, block)), once);
  }
}

// Even steps give 0.7 and odd ones 0.5, five of each: (5 * 0.7 + 5 * 0.5) / 10 = 0.6.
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
  // Steps arrive one at a time; settledAt records the index of the step whose arrival handed a
  // region over.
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
  // The change at step 20 is decided when step 26 arrives, which hands over the first region; the
  // change at step 40 is decided at step 46. The region of key 8 has no following change, so only
  // finish() gives it.
  EXPECT_EQ(settledAt, (std::vector<std::size_t>{20 + lag, 40 + lag}));
  // getStepCount() counts every step added, settled or not.
  EXPECT_EQ(decoder.getStepCount(), 60u);
  EXPECT_EQ(decoder.finish(60 * STEP).size(), 1u);
}

// With no change, no step after a region is ever decided, so nothing is handed over before
// finish() however long the stream grows.
TEST(KeyRegionDecoder, LongSteadyStreamSettlesNothingUntilTheEnd) {
  KeyRegionDecoder decoder(STEP, settings());
  const KeyEvidence e = evidenceFor(3);
  for (int i = 0; i < 20000; ++i) decoder.add(e);
  EXPECT_TRUE(decoder.takeSettled().empty());
  const std::vector<KeyRegion> last = decoder.finish(20000 * STEP);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].frameCount, 20000 * STEP);
}

// Constructed with default settings; a stream with no steps and 0 frames yields no region at all.
TEST(KeyRegionDecoder, NoStepsNoRegions) {
  KeyRegionDecoder decoder(STEP);
  EXPECT_TRUE(decoder.finish(0).empty());
}

TEST(KeyRegionDecoder, RefusesWrongSettings) {
  KeyRegionSettings s;
  // Each field is tested alone, starting from defaults, so each message belongs to exactly one
  // wrong setting.
  EXPECT_EQ(thrownMessage([] { KeyRegionDecoder d(0); }), "Step must be > 0");
  s.minimumSteps = 0;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Minimum region length must be > 0");
  s = KeyRegionSettings();
  s.lagSteps = 0;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Lag must be > 0");
  // Negative, infinite and NaN values are each set in turn in every listed double field, through a
  // pointer to member.
  const double wrong[] = {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (double v : wrong)
    for (double KeyRegionSettings::*field :
         {&KeyRegionSettings::evidenceWeight, &KeyRegionSettings::changeCost, &KeyRegionSettings::fifthCost,
          &KeyRegionSettings::modeCost, &KeyRegionSettings::neighbourCost, &KeyRegionSettings::noKeyCost,
          &KeyRegionSettings::wholeMinimumConfidence,
          &KeyRegionSettings::wholeBonus, &KeyRegionSettings::regionChangeCost,
          &KeyRegionSettings::endsMinimumConfidence, &KeyRegionSettings::openingWeight}) {
      s = KeyRegionSettings();
      s.*field = v;
      EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Region settings must be finite and not negative");
    }
  // These two weights must be strictly positive: 0 is refused, while the other fields accept 0.
  for (double KeyRegionSettings::*field : {&KeyRegionSettings::evidenceWeight, &KeyRegionSettings::openingWeight}) {
    s = KeyRegionSettings();
    s.*field = 0.0;
    EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Region settings must be finite and not negative");
  }
  s = KeyRegionSettings();
  // openingSteps must be strictly below minimumSteps; equal is already refused.
  s.openingSteps = s.minimumSteps;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Opening must be shorter than the minimum region");
  for (double KeyRegionSettings::*field :
       {&KeyRegionSettings::wholeMinimumConfidence, &KeyRegionSettings::endsMinimumConfidence}) {
    s = KeyRegionSettings();
    // The two minimum confidences are probabilities, so 1.5 is refused with the same message.
    s.*field = 1.5;
    EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Region settings must be finite and not negative");
  }
  s = KeyRegionSettings();
  // 2622 is the first length refused; the message names 2621 as the largest allowed.
  s.minimumSteps = 2622;
  EXPECT_EQ(thrownMessage([&] { KeyRegionDecoder d(STEP, s); }), "Minimum region length must be at most 2621 steps");
}

TEST(KeyRegionDecoder, RefusesWrongEvidenceHavingAddedNone) {
  // Each bad step follows a valid one in a block of two. Since the step count stays 0, the whole
  // block is checked before any of it is added. wrong[4] has all 24 keys at 0 with noKey
  // unchanged, which is refused.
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
  // All keys stay 0 here too, but noKey at 1 makes the step valid and gives a region with no key.
  silent.noKey = 1.0;
  decoder.add(silent);
  const std::vector<KeyRegion> r = decoder.finish(STEP);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].key, KEY_SILENCE);
}

TEST(KeyRegionDecoder, RefusesAnEndBeforeTheLastStepAndASecondFinish) {
  KeyRegionDecoder decoder(STEP, settings());
  decoder.add(runs({{1, 3}}).data(), 3);
  // Three steps mean the last starts at 2 * STEP, so the stream must run past that frame: 2 * STEP
  // is refused, while 2 * STEP + 1 gives the last step one frame.
  EXPECT_EQ(thrownMessage([&] { decoder.finish(2 * STEP); }), "Stream ends before its last step");
  EXPECT_EQ(decoder.finish(2 * STEP + 1).size(), 1u);
  // After a successful finish() the decoder refuses any further finish() or add().
  EXPECT_EQ(thrownMessage([&] { decoder.finish(3 * STEP); }), "Decoder is finished");
  EXPECT_EQ(thrownMessage([&] { decoder.add(evidenceFor(1)); }), "Decoder is finished");
}

// The whole stream's key at finish(): a region of weak evidence for another
// key is pulled to it, a strong one kept, and nothing moves without a
// confident whole key.

// A step leaning to `key` by `ratio` over `rival` (0.1 on the rival), the
// rest spread over the other keys.
KeyEvidence leaning(int key, int rival, double ratio) {
  // All 24 keys get the rest first; then two are overwritten. With ratio 4: key 0.4, rival 0.1,
  // and each of the other 22 gets 0.5 / 22, about 0.0227.
  KeyEvidence e;
  const double rest = 1.0 - 0.1 - 0.1 * ratio;
  for (std::size_t k = 0; k < 24; ++k) e.keys[k] = rest / 22.0;
  e.keys[static_cast<std::size_t>(key)] = 0.1 * ratio;
  e.keys[static_cast<std::size_t>(rival)] = 0.1;
  return e;
}

// A part that opens clearly in one key and then leans, less clearly, to
// another is named by its opening once the opening weighs more; the first
// part, the stream's own opening, keeps its key either way.
TEST(KeyRegionDecoder, ARegionsOpeningNamesItsKeyWhenItWeighsMore) {
  // OPENS and LEANS are key indices. The 13-step part opens with 3 steps of 0.5 against 0.3 for
  // OPENS, then leans 0.45 against 0.35 to LEANS for 10 steps.
  constexpr int OPENS = 15, LEANS = 20;
  // Two chosen keys get p and q; the other 22 share what is left equally.
  auto between = [](int first, double p, int second, double q) {
    KeyEvidence e;
    for (double& v : e.keys) v = (1.0 - p - q) / 22.0;
    e.keys[first] = p;
    e.keys[second] = q;
    return e;
  };
  std::vector<KeyEvidence> e = runs({{6, 12}});
  for (int i = 0; i < 3; ++i) e.push_back(between(OPENS, 0.5, LEANS, 0.3));
  for (int i = 0; i < 10; ++i) e.push_back(between(LEANS, 0.45, OPENS, 0.35));
  // A lag past the stream's end: every step decided with all the evidence.
  KeyRegionSettings s = settings(4, 30);
  // With equal weights, the ten steps leaning to LEANS outweigh the three opening ones.
  EXPECT_EQ(spans(decodeAll(e, 25 * STEP, s)), (std::vector<Span>{{0, 12 * STEP, 6}, {12 * STEP, 13 * STEP, LEANS}}));
  // Weighting the part's first 3 steps four times turns the same part to OPENS; its bounds and the
  // first region stay as they were.
  s.openingSteps = 3;
  s.openingWeight = 4.0;
  EXPECT_EQ(spans(decodeAll(e, 25 * STEP, s)), (std::vector<Span>{{0, 12 * STEP, 6}, {12 * STEP, 13 * STEP, OPENS}}));
}

// A stretch leaning to the dominant and one leaning as much to a distant key
// make regions of their own alike until moves to closely related keys cost
// more; then only the distant one does.
TEST(KeyRegionDecoder, AMoveToACloselyRelatedKeyNeedsMoreEvidenceWhenItCostsMore) {
  // Keys are numbered so that the major key t semitones above C is 6 + 2t and its minor is one
  // more: G major (t = 7) is 20, E minor (t = 4) is 15, F# major (t = 6) is 18.
  constexpr int C_MAJOR = 6, G_MAJOR = 20, E_MINOR = 15, F_SHARP_MAJOR = 18;
  struct Detour {
    int key;
    double neighbourCost;
    int expected;
  };
  // With neighbourCost 0, the 8 steps leaning to G major make a region. At 6, the stretches toward
  // G major and E minor are absorbed into C major, while F# major keeps its region either way.
  const Detour cases[] = {{G_MAJOR, 0.0, G_MAJOR}, {G_MAJOR, 6.0, C_MAJOR}, {E_MINOR, 6.0, C_MAJOR},
                        {F_SHARP_MAJOR, 0.0, F_SHARP_MAJOR}, {F_SHARP_MAJOR, 6.0, F_SHARP_MAJOR}};
  for (const Detour& c : cases) {
    std::vector<KeyEvidence> e = runs({{C_MAJOR, 12}});
    for (int i = 0; i < 8; ++i) e.push_back(leaning(c.key, C_MAJOR, 6.0));
    const std::vector<KeyEvidence> tail = runs({{C_MAJOR, 12}});
    e.insert(e.end(), tail.begin(), tail.end());
    // A lag of 40 exceeds the 32 steps, so every step is decided with all the evidence. Zeroing
    // fifthCost and modeCost leaves neighbourCost as the only cost that differs between cases.
    KeyRegionSettings s = settings(4, 40);
    s.fifthCost = s.modeCost = 0.0;
    s.neighbourCost = c.neighbourCost;
    const std::vector<Span> expected =
        c.expected == C_MAJOR ? std::vector<Span>{{0, 32 * STEP, C_MAJOR}}
                              : std::vector<Span>{{0, 12 * STEP, C_MAJOR}, {12 * STEP, 8 * STEP, c.expected},
                                                  {20 * STEP, 12 * STEP, C_MAJOR}};
    EXPECT_EQ(spans(decodeAll(e, 32 * STEP, s)), expected) << c.key << " at " << c.neighbourCost;
  }
}

// C major and G major in the numbering 6 + 2t.
constexpr int WHOLE = 6;
constexpr int OTHER = 20;

// 12 steps of the whole key, 12 leaning to OTHER by `ratio`, 12 of the whole key.
std::vector<KeyEvidence> detour(double ratio) {
  // 36 steps in all: 0..11 in WHOLE, 12..23 leaning to OTHER with WHOLE as the rival at 0.1, and
  // 24..35 in WHOLE.
  std::vector<KeyEvidence> e = runs({{WHOLE, 12}});
  for (int i = 0; i < 12; ++i) e.push_back(leaning(OTHER, WHOLE, ratio));
  for (const KeyEvidence& x : runs({{WHOLE, 12}})) e.push_back(x);
  return e;
}

// The detour, with its last (or first) 12 steps in another key.
std::vector<KeyEvidence> detourClosingIn(int key) {
  std::vector<KeyEvidence> e = detour(4.0);
  // Overwrites steps 24..35, the closing third.
  std::fill(e.begin() + 24, e.end(), evidenceFor(key));
  return e;
}

std::vector<KeyEvidence> openingIn(int key) {
  std::vector<KeyEvidence> e = detour(4.0);
  // Overwrites steps 0..11, the opening third.
  std::fill(e.begin(), e.begin() + 12, evidenceFor(key));
  return e;
}

// The cases pull a weak stretch for a whole-key confidence of 0.999. At 0.94, which passes
// endsMinimumConfidence 0.9, they pull only when the first and last regions are in the whole key.
// At 0.89 they pull nothing.
KeyRegionSettings pulling() {
  KeyRegionSettings s = settings(4, 6);
  s.wholeBonus = 4.0;
  s.regionChangeCost = 8.0;
  s.endsMinimumConfidence = 0.9;
  return s;
}

// wholeKey and wholeConfidence are passed to finish(); NONE there means no whole key.
struct PriorCase {
  const char* name;
  std::vector<KeyEvidence> evidence;
  int wholeKey;
  double wholeConfidence;
  std::vector<Span> expected;
};

// The detour as three regions of 12 steps each, untouched by any pull.
const std::vector<Span> DETOUR_KEPT = {{0, 12 * STEP, WHOLE}, {12 * STEP, 12 * STEP, OTHER}, {24 * STEP, 12 * STEP, WHOLE}};

std::vector<PriorCase> priorCases() {
  // Leaning 4 to 1 the stretch wins the steps (log 4 a step, 16.6 in all,
  // against two changes of 6.5) but not the regions (two changes of 8 and
  // the bonus of 4); 8 to 1 (25 in all) it wins both.
  return {
      {"weak stretch pulled to the whole key", detour(4.0), WHOLE, 0.999, {{0, 36 * STEP, WHOLE}}},
      {"strong stretch kept", detour(8.0), WHOLE, 0.999, DETOUR_KEPT},
      {"whole key below both minimum confidences pulls nothing", detour(4.0), WHOLE, 0.89, DETOUR_KEPT},
      {"less sure whole key pulls when the stream opens and closes in it", detour(4.0), WHOLE, 0.94,
       {{0, 36 * STEP, WHOLE}}},
      {"less sure whole key pulls nothing when the stream closes elsewhere", detourClosingIn(11), WHOLE, 0.94,
       {{0, 12 * STEP, WHOLE}, {12 * STEP, 12 * STEP, OTHER}, {24 * STEP, 12 * STEP, 11}}},
      {"less sure whole key pulls nothing when the stream opens elsewhere", openingIn(11), WHOLE, 0.94,
       {{0, 12 * STEP, 11}, {12 * STEP, 12 * STEP, OTHER}, {24 * STEP, 12 * STEP, WHOLE}}},
      {"no whole key pulls nothing", detour(4.0), NONE, 1.0, DETOUR_KEPT},
      {"whole key elsewhere keeps the stretch", detour(4.0), 11, 1.0, DETOUR_KEPT},
      {"lone region of weak evidence takes the whole key",
       std::vector<KeyEvidence>(12, leaning(OTHER, WHOLE, 1.2)), WHOLE, 1.0, {{0, 12 * STEP, WHOLE}}},
      {"lone region of strong evidence keeps its key",
       std::vector<KeyEvidence>(12, leaning(OTHER, WHOLE, 4.0)), WHOLE, 1.0, {{0, 12 * STEP, OTHER}}},
  };
}

class KeyRegionPriorCases : public testing::TestWithParam<PriorCase> {};

// Everything goes in one add() and nothing is taken before finish(), so every region is still open
// to the whole key.
TEST_P(KeyRegionPriorCases, DecidesTheRegionsAgainAtTheEnd) {
  const PriorCase& c = GetParam();
  KeyRegionDecoder decoder(STEP, pulling());
  decoder.add(c.evidence.data(), c.evidence.size());
  EXPECT_EQ(spans(decoder.finish(c.evidence.size() * STEP, static_cast<musical_key_t>(c.wholeKey), c.wholeConfidence)),
            c.expected);
}

// Same name cleaning as for the plain cases.
INSTANTIATE_TEST_SUITE_P(WholeKey, KeyRegionPriorCases, testing::ValuesIn(priorCases()),
                         [](const testing::TestParamInfo<PriorCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The same noisy evidence goes into two decoders, so the two finish() calls can be compared.
TEST(KeyRegionDecoder, PulledRegionsAreTheSameWithoutTheWholeKey) {
  // Without a whole key, finish() with one gives what finish() without does.
  const std::vector<KeyEvidence> e = noisy(300, 5);
  KeyRegionDecoder plain(STEP, pulling());
  plain.add(e.data(), e.size());
  KeyRegionDecoder none(STEP, pulling());
  none.add(e.data(), e.size());
  EXPECT_EQ(spans(none.finish(300 * STEP, KEY_SILENCE, 1.0)), spans(plain.finish(300 * STEP)));
}

// The merged region averages the probability of WHOLE over all its steps: 24 steps at 0.6 plus 12
// detour steps where WHOLE is the 0.1 rival, (14.4 + 1.2) / 36, about 0.433.
TEST(KeyRegionDecoder, MergedRegionsConfidenceIsTheMeanOverAllItsSteps) {
  KeyRegionDecoder decoder(STEP, pulling());
  const std::vector<KeyEvidence> e = detour(4.0);
  decoder.add(e.data(), e.size());
  const std::vector<KeyRegion> r = decoder.finish(36 * STEP, static_cast<musical_key_t>(WHOLE), 1.0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].confidence, (24 * 0.6 + 12 * 0.1) / 36.0, 1e-12);
}

// Taking settled regions after each step with lag 6 hands over the WHOLE and OTHER regions before
// finish(). The pull can then reach only the last region, so the result stays as the detour kept,
// not one merged region.
TEST(KeyRegionDecoder, PullsOnlyRegionsNotYetTaken) {
  KeyRegionDecoder decoder(STEP, pulling());
  const std::vector<KeyEvidence> e = detour(4.0);
  std::vector<KeyRegion> taken;
  for (const KeyEvidence& x : e) {
    decoder.add(x);
    for (const KeyRegion& r : decoder.takeSettled()) taken.push_back(r);
  }
  ASSERT_EQ(taken.size(), 2u);
  const std::vector<KeyRegion> rest = decoder.finish(36 * STEP, static_cast<musical_key_t>(WHOLE), 1.0);
  for (const KeyRegion& r : rest) taken.push_back(r);
  EXPECT_EQ(spans(taken), DETOUR_KEPT);
}

TEST(KeyRegionDecoder, RefusesAWrongWholeKeyHavingChangedNothing) {
  KeyRegionDecoder decoder(STEP, pulling());
  const std::vector<KeyEvidence> e = detour(4.0);
  decoder.add(e.data(), e.size());
  // Keys -1 and 25 lie outside the keys; the confidences 1.5, -0.1 and NaN lie outside 0..1.
  const std::pair<int, double> wrong[] = {{-1, 1.0},
                                          {25, 1.0},
                                          {WHOLE, 1.5},
                                          {WHOLE, -0.1},
                                          {WHOLE, std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& [key, confidence] : wrong)
    EXPECT_EQ(thrownMessage([&] { decoder.finish(36 * STEP, static_cast<musical_key_t>(key), confidence); }),
              "Whole key must be a key or none, its confidence in 0..1")
        << key << " " << confidence;
  // After five refusals, finish() still runs and pulls the detour, so a refused call neither
  // finishes the decoder nor changes its regions.
  EXPECT_EQ(spans(decoder.finish(36 * STEP, static_cast<musical_key_t>(WHOLE), 1.0)),
            (std::vector<Span>{{0, 36 * STEP, WHOLE}}));
}

} // namespace

// Key regions through the analysis layer and the tools, on cadences in two keys.
#include <regex>

#include <tonvera/keyanalysis.h>
#include <tonvera/tonvera.h>

#include "filefixture.h"
#include "signals.h"

namespace {

// At 16 kHz, CHANGE is 42 s = 672000 frames, where the stream turns from D major to F minor.
constexpr std::uint32_t RATE = 16000;
constexpr std::uint64_t CHANGE = 42 * RATE;
// D major (t = 2) and F minor (t = 5, minor) in the numbering 6 + 2t, plus one for minor.
constexpr int D_MAJOR = 10;
constexpr int F_MINOR = 17;

// 42 s of cadences in D major, 3 s each, then 42 s in F minor: every few
// seconds says its key, as music does.
std::vector<float> twoKeys() {
  // Each key gets cadences of 3 s at 0, 3, ..., 39 s, 14 of them, so 42 s per key and 84 s in all.
  // The tonic is 62 for D major and 65 for F minor.
  std::vector<float> s;
  for (const auto& [tonic, minor] : {std::pair<int, bool>{62, false}, std::pair<int, bool>{65, true}})
    for (std::uint64_t at = 0; at < CHANGE; at += 3 * RATE) {
      const std::vector<float> c = testing_signals::cadence(tonic, minor, RATE, 3 * RATE);
      s.insert(s.end(), c.begin(), c.end());
    }
  return s;
}

// The samples are fed as one channel in blocks of `block`, the last block possibly shorter.
StreamKeyResult analysed(const std::vector<float>& samples, KeyAnalysisOptions options, std::size_t block) {
  Tonvera::Tonvera facade;
  KeyAnalysis analysis(facade, RATE, 1, options);
  for (std::size_t at = 0; at < samples.size(); at += block)
    analysis.addSamples(samples.data() + at, std::min(block, samples.size() - at));
  return analysis.finish();
}

// Segments of 30 s, with shortestLastSegmentFrames set to 3 s; regions are switched on or off by
// the argument.
KeyAnalysisOptions harmonic(bool regions) {
  KeyAnalysisOptions o;
  o.method = KeyMethod::Harmonic;
  o.segmentFrames = 30 * RATE;
  o.shortestLastSegmentFrames = 3 * RATE;
  o.regions = regions;
  return o;
}

// The boundary may fall up to one cadence, 3 s, from the true change. The two regions meet exactly
// and together cover every frame of the stream.
TEST(KeyAnalysisRegions, TwoKeysGiveTwoRegionsChangingWithinAStep) {
  const StreamKeyResult r = analysed(twoKeys(), harmonic(true), 4096);
  ASSERT_EQ(r.regions.size(), 2u);
  EXPECT_EQ(r.regions[0].firstFrame, 0u);
  EXPECT_EQ(static_cast<int>(r.regions[0].key), D_MAJOR);
  EXPECT_EQ(static_cast<int>(r.regions[1].key), F_MINOR);
  EXPECT_NEAR(static_cast<double>(r.regions[1].firstFrame), static_cast<double>(CHANGE), 3.0 * RATE);
  EXPECT_EQ(r.regions[0].frameCount, r.regions[1].firstFrame);
  EXPECT_EQ(r.regions[1].firstFrame + r.regions[1].frameCount, r.frameCount);
}

// Block sizes from 1 to 65536, and 5 s windows with an odd block of 777, must give the reference
// regions. Turning regions off empties them and leaves the whole and segment scores exactly as
// they were.
TEST(KeyAnalysisRegions, NeitherBlocksNorWindowsChangeThemAndTheyChangeNothingElse) {
  const std::vector<float> samples = twoKeys();
  const StreamKeyResult reference = analysed(samples, harmonic(true), samples.size());
  KeyAnalysisOptions windowed = harmonic(true);
  windowed.windowFrames = 5 * RATE;
  auto spansOf = [](const StreamKeyResult& r) {
    std::vector<Span> s;
    for (const KeyRegion& k : r.regions) s.push_back({k.firstFrame, k.frameCount, static_cast<int>(k.key)});
    return s;
  };
  for (std::size_t block : {1u, 1000u, 65536u}) EXPECT_EQ(spansOf(analysed(samples, harmonic(true), block)), spansOf(reference)) << block;
  EXPECT_EQ(spansOf(analysed(samples, windowed, 777)), spansOf(reference));
  const StreamKeyResult without = analysed(samples, harmonic(false), 4096);
  EXPECT_TRUE(without.regions.empty());
  EXPECT_EQ(without.whole.key, reference.whole.key);
  EXPECT_EQ(without.whole.scores, reference.whole.scores);
  ASSERT_EQ(without.segments.size(), reference.segments.size());
  for (std::size_t i = 0; i < without.segments.size(); ++i)
    EXPECT_EQ(without.segments[i].estimate.scores, reference.segments[i].estimate.scores) << i;
}

// Only the harmonic method decodes regions.
TEST(KeyAnalysisRegions, ClassicMethodHasNone) {
  KeyAnalysisOptions o = harmonic(true);
  o.method = KeyMethod::Classic;
  EXPECT_TRUE(analysed(twoKeys(), o, 4096).regions.empty());
}

// Two channels and no samples at all: finish() still returns, with no regions.
TEST(KeyAnalysisRegions, EmptyStreamHasNone) {
  Tonvera::Tonvera facade;
  KeyAnalysis analysis(facade, RATE, 2, harmonic(true));
  EXPECT_TRUE(analysis.finish().regions.empty());
}

// The text regex captures the end of the first region and the start of the second, in seconds;
// they must match and fall within 3 s of 42. The stream ends at 1:24, its 84 s. In the JSON regex,
// group 1 is the first end and group 4 the second start. The SVG must hold one boundary and two
// framed regions.
TEST_F(FileTool, RegionsInTextJsonAndPicture) {
  const std::string wav = write("two.wav", twoKeys(), RATE, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const testing_process::Outcome text = tool({"--regions", wav});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::regex line(wav + R"(: 0:00-0:(\d\d) D major; 0:(\d\d)-1:24 F minor\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text.out, m, line)) << text.out;
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_NEAR(std::stoi(m[1].str()), 42, 3);
  EXPECT_EQ(tool({"--regions", "--notation", "short", wav}).out,
            wav + ": 0:00-0:" + m[1].str() + " D; 0:" + m[1].str() + "-1:24 Fm\n");

  const testing_process::Outcome json = tool({"--json", wav});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::regex regions(
      R"("regions":\[\{"start":0,"end":(\d+(\.\d+)?),"key":10,"name":"D major","confidence":0(\.\d+)?\},)"
      R"(\{"start":(\d+(\.\d+)?),"end":84,"key":17,"name":"F minor","confidence":0(\.\d+)?\}\],"scores")");
  ASSERT_TRUE(std::regex_search(json.out, m, regions)) << json.out;
  EXPECT_EQ(m[1].str(), m[4].str());

  const std::string folder = path("plots");
  ASSERT_EQ(tool({"--plot", folder, wav}).status, 0);
  const std::string svg = bytesOf(folder + "/two.wav.svg");
  std::size_t boundaries = 0, framed = 0;
  // After each match the search restarts one character past its start, so every occurrence is
  // counted once.
  for (std::size_t at = 0; (at = svg.find("class=\"region-boundary\"", at)) != std::string::npos; ++at) ++boundaries;
  for (std::size_t at = 0; (at = svg.find("class=\"region\"", at)) != std::string::npos; ++at) ++framed;
  EXPECT_EQ(boundaries, 1u);
  EXPECT_EQ(framed, 2u);
  EXPECT_NE(svg.find("key region (framed: its key)"), std::string::npos);

  // The classic method finds no regions; the text form says so.
  EXPECT_EQ(tool({"--regions", "--method", "classic", wav}).out, wav + ": no regions (classic)\n");
  const testing_process::Outcome wrong = tool({"--regions", "--json", wav});
  // Asking for --regions together with --json exits with status 2 and points to --help.
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "tonvera-file: --regions cannot be used with --json or --csv\ntry 'tonvera-file --help'\n");
}

} // namespace
