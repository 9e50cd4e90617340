#include <tonvera/keyregions.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tonvera/exception.h>

namespace Tonvera {

namespace {

constexpr std::size_t KEYS = 24;
constexpr std::size_t LABELS = KEYS + 1; // the keys and "no key"
constexpr std::size_t NO_KEY = KEYS;
// Evidence below this counts as this: a key the evidence rules out stays
// reachable at a high, finite cost, so one wild step never breaks a path.
constexpr double FLOOR = 1e-12;
constexpr double INF = std::numeric_limits<double>::infinity();

// The position of a key's signature on the circle of fifths (C major and
// A minor at 0, one sharp at 1, ...). Keys count semitones up from A.
int signatureOf(std::size_t key) {
  const int tonicFromC = static_cast<int>((key / 2 + 9) % 12);
  const int major = key % 2 ? (tonicFromC + 3) % 12 : tonicFromC;
  return (major * 7) % 12;
}

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }

// A region's steps' evidence summed: enough to choose its key again, and to
// give its confidence in whatever key that is.
struct Totals {
  std::uint64_t steps = 0;
  std::array<double, LABELS> logEvidence{}; // weighted, as the path costs see it
  std::array<double, LABELS> probability{};
};

} // namespace

struct KeyRegionDecoder::State {
  std::uint64_t stepFrames;
  KeyRegionSettings settings;
  std::size_t chain;  // states per label
  std::size_t states; // LABELS * chain; state (label, d) at label * chain + d
  std::size_t ring;   // lagSteps + 1 pending steps at most
  // The evidence weight of each state of a chain: a region's opening steps
  // first, the rest after.
  std::vector<double> weightAt;
  // Cost of moving from the last state of label a to the first of label b.
  std::array<std::array<double, LABELS>, LABELS> moveCost{};
  // The best path cost into each state, relative to the best of them.
  std::vector<double> cost;
  std::vector<double> next;
  // For each pending step (by step % ring): the state each state came from,
  // and the evidence's probability of each label.
  std::vector<std::uint16_t> from;
  std::vector<double> probability;
  std::uint64_t steps = 0;
  std::uint64_t decided = 0;
  // The region the decided steps end in, open until a decided step changes key.
  bool open = false;
  std::size_t openLabel = 0;
  std::uint64_t openFirst = 0;
  Totals openTotals;
  std::vector<KeyRegion> settled;
  std::vector<Totals> settledTotals; // one for each settled region
  bool finished = false;

  void step(const KeyEvidence& evidence);
  // The state of pending step `target` on the best path to `last`, a state
  // of the newest step.
  std::size_t ancestor(std::size_t last, std::uint64_t target) const;
  std::size_t bestState() const;
  void decide(std::size_t stateAtStep);
  void closeOpen(std::uint64_t endFrame);
  // Decides every remaining step and closes the last region.
  void finishPath(std::uint64_t streamFrames);
  // The regions not yet taken, decided again with the pull toward wholeKey.
  void redecide(std::size_t wholeKey);
};

KeyRegionDecoder::KeyRegionDecoder(std::uint64_t stepFrames, const KeyRegionSettings& settings) {
  if (stepFrames == 0) throw Exception("Step must be > 0");
  if (settings.minimumSteps == 0) throw Exception("Minimum region length must be > 0");
  if (settings.lagSteps == 0) throw Exception("Lag must be > 0");
  if (!(finiteNonNegative(settings.evidenceWeight) && settings.evidenceWeight > 0.0) ||
      !finiteNonNegative(settings.changeCost) || !finiteNonNegative(settings.fifthCost) ||
      !finiteNonNegative(settings.modeCost) || !finiteNonNegative(settings.noKeyCost) ||
      !finiteNonNegative(settings.neighbourCost) ||
      !finiteNonNegative(settings.wholeMinimumConfidence) || settings.wholeMinimumConfidence > 1.0 ||
      !finiteNonNegative(settings.wholeBonus) || !finiteNonNegative(settings.regionChangeCost) ||
      !finiteNonNegative(settings.endsMinimumConfidence) || settings.endsMinimumConfidence > 1.0 ||
      !(finiteNonNegative(settings.openingWeight) && settings.openingWeight > 0.0))
    throw Exception("Region settings must be finite and not negative");
  if (settings.openingSteps >= settings.minimumSteps) throw Exception("Opening must be shorter than the minimum region");
  // Back-pointers are 16 bits wide.
  if (LABELS * static_cast<std::uint64_t>(settings.minimumSteps) > 65535)
    throw Exception("Minimum region length must be at most 2621 steps");
  auto s = std::make_unique<State>();
  s->stepFrames = stepFrames;
  s->settings = settings;
  s->chain = settings.minimumSteps;
  s->states = LABELS * s->chain;
  s->ring = static_cast<std::size_t>(settings.lagSteps) + 1;
  for (std::size_t d = 0; d < s->chain; ++d)
    s->weightAt.push_back(d < settings.openingSteps ? settings.openingWeight : settings.evidenceWeight);
  for (std::size_t a = 0; a < LABELS; ++a)
    for (std::size_t b = 0; b < LABELS; ++b) {
      double c = settings.changeCost;
      if (a == NO_KEY || b == NO_KEY) {
        c += settings.noKeyCost;
      } else {
        const int d = (signatureOf(a) - signatureOf(b) + 12) % 12;
        const int fifths = std::min(d, 12 - d);
        c += settings.fifthCost * fifths + (a % 2 != b % 2 ? settings.modeCost : 0.0) +
             (fifths <= 1 ? settings.neighbourCost : 0.0);
      }
      s->moveCost[a][b] = a == b ? INF : c;
    }
  // Every region starts at the start of its chain, the first one too.
  s->cost.assign(s->states, INF);
  for (std::size_t label = 0; label < LABELS; ++label) s->cost[label * s->chain] = 0.0;
  s->next.resize(s->states);
  s->from.resize(s->ring * s->states);
  s->probability.resize(s->ring * LABELS);
  state = std::move(s);
}

KeyRegionDecoder::~KeyRegionDecoder() = default;
KeyRegionDecoder::KeyRegionDecoder(KeyRegionDecoder&&) noexcept = default;
KeyRegionDecoder& KeyRegionDecoder::operator=(KeyRegionDecoder&&) noexcept = default;

void KeyRegionDecoder::add(const KeyEvidence& evidence) { add(&evidence, 1); }

void KeyRegionDecoder::add(const KeyEvidence* evidence, std::size_t count) {
  if (state->finished) throw Exception("Decoder is finished");
  for (std::size_t i = 0; i < count; ++i) {
    const KeyEvidence& e = evidence[i];
    bool valid = finiteNonNegative(e.noKey) && e.noKey <= 1.0;
    double sum = 0.0;
    for (double v : e.keys) {
      valid = valid && finiteNonNegative(v);
      sum += v;
    }
    if (!valid || !std::isfinite(sum) || (!(sum > 0.0) && e.noKey < 1.0))
      throw Exception("Key evidence must be finite and not negative");
  }
  for (std::size_t i = 0; i < count; ++i) {
    state->step(evidence[i]);
    // Decide the oldest pending step once it lies lagSteps behind.
    if (state->steps - state->decided > state->settings.lagSteps)
      state->decide(state->ancestor(state->bestState(), state->decided));
  }
}

void KeyRegionDecoder::State::step(const KeyEvidence& evidence) {
  double sum = 0.0;
  for (double v : evidence.keys) sum += v;
  double* p = &probability[static_cast<std::size_t>(steps % ring) * LABELS];
  for (std::size_t k = 0; k < KEYS; ++k) p[k] = sum > 0.0 ? (1.0 - evidence.noKey) * evidence.keys[k] / sum : 0.0;
  p[NO_KEY] = evidence.noKey;
  std::uint16_t* back = &from[static_cast<std::size_t>(steps % ring) * states];
  const std::size_t last = chain - 1;
  if (steps == 0) {
    // The first step: every label's chain starts here.
    for (std::size_t label = 0; label < LABELS; ++label)
      for (std::size_t d = 0; d < chain; ++d) {
        const std::size_t s = label * chain + d;
        next[s] = d == 0 ? -weightAt[0] * std::log(std::max(p[label], FLOOR)) : INF;
        back[s] = static_cast<std::uint16_t>(s);
      }
  } else {
    for (std::size_t b = 0; b < LABELS; ++b) {
      const double surprise = -std::log(std::max(p[b], FLOOR));
      // Entering b from the end of another label's chain.
      double enter = INF;
      std::size_t enterFrom = b * chain + last;
      for (std::size_t a = 0; a < LABELS; ++a) {
        const double c = cost[a * chain + last] + moveCost[a][b];
        if (c < enter) {
          enter = c;
          enterFrom = a * chain + last;
        }
      }
      const std::size_t first = b * chain;
      if (chain == 1) {
        // Staying and entering both land on the one state.
        const bool stay = cost[first] <= enter;
        next[first] = (stay ? cost[first] : enter) + weightAt[0] * surprise;
        back[first] = static_cast<std::uint16_t>(stay ? first : enterFrom);
        continue;
      }
      next[first] = enter + weightAt[0] * surprise;
      back[first] = static_cast<std::uint16_t>(enterFrom);
      for (std::size_t d = 1; d < last; ++d) {
        next[first + d] = cost[first + d - 1] + weightAt[d] * surprise;
        back[first + d] = static_cast<std::uint16_t>(first + d - 1);
      }
      const bool stay = cost[first + last] <= cost[first + last - 1];
      next[first + last] = (stay ? cost[first + last] : cost[first + last - 1]) + weightAt[last] * surprise;
      back[first + last] = static_cast<std::uint16_t>(stay ? first + last : first + last - 1);
    }
  }
  // Costs relative to the best keep their size whatever the stream's length.
  const double best = *std::min_element(next.begin(), next.end());
  for (std::size_t s = 0; s < states; ++s) cost[s] = next[s] - best;
  ++steps;
}

std::size_t KeyRegionDecoder::State::bestState() const {
  return static_cast<std::size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
}

std::size_t KeyRegionDecoder::State::ancestor(std::size_t last, std::uint64_t target) const {
  std::size_t s = last;
  for (std::uint64_t t = steps - 1; t > target; --t) s = from[static_cast<std::size_t>(t % ring) * states + s];
  return s;
}

void KeyRegionDecoder::State::decide(std::size_t stateAtStep) {
  // Paths that do not pass through the decision can never be taken.
  for (std::size_t s = 0; s < states; ++s)
    if (cost[s] < INF && ancestor(s, decided) != stateAtStep) cost[s] = INF;
  const std::size_t label = stateAtStep / chain;
  const double* p = &probability[static_cast<std::size_t>(decided % ring) * LABELS];
  if (open && label != openLabel) closeOpen(decided * stepFrames);
  if (!open) {
    open = true;
    openLabel = label;
    openFirst = decided;
    openTotals = Totals();
  }
  ++openTotals.steps;
  const double weight = weightAt[stateAtStep % chain];
  for (std::size_t l = 0; l < LABELS; ++l) {
    openTotals.logEvidence[l] += weight * std::log(std::max(p[l], FLOOR));
    openTotals.probability[l] += p[l];
  }
  ++decided;
}

namespace {

double meanProbability(const Totals& t, std::size_t label) {
  return std::min(1.0, std::max(0.0, t.probability[label] / static_cast<double>(t.steps)));
}

} // namespace

void KeyRegionDecoder::State::closeOpen(std::uint64_t endFrame) {
  KeyRegion r;
  r.firstFrame = openFirst * stepFrames;
  r.frameCount = endFrame - r.firstFrame;
  r.key = openLabel == NO_KEY ? KEY_SILENCE : static_cast<musical_key_t>(openLabel);
  r.confidence = meanProbability(openTotals, openLabel);
  settled.push_back(r);
  settledTotals.push_back(openTotals);
  open = false;
}

void KeyRegionDecoder::State::redecide(std::size_t wholeKey) {
  // Viterbi over the regions: the labels of region i scored by its summed
  // evidence, the whole key's raised by the bonus; a change of label
  // between neighbours pays the change cost.
  const std::size_t n = settled.size();
  if (n == 0) return;
  auto scoreOf = [&](std::size_t i, std::size_t label) {
    return settledTotals[i].logEvidence[label] + (label == wholeKey ? settings.wholeBonus : 0.0);
  };
  std::array<double, LABELS> score{};
  for (std::size_t l = 0; l < LABELS; ++l) score[l] = scoreOf(0, l);
  std::vector<std::array<std::uint8_t, LABELS>> back(n);
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t best = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    const double moved = score[best] - settings.regionChangeCost;
    std::array<double, LABELS> following{};
    for (std::size_t l = 0; l < LABELS; ++l) {
      const bool move = moved > score[l];
      back[i][l] = static_cast<std::uint8_t>(move ? best : l);
      following[l] = (move ? moved : score[l]) + scoreOf(i, l);
    }
    score = following;
  }
  std::vector<std::size_t> labels(n);
  labels[n - 1] = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  for (std::size_t i = n - 1; i > 0; --i) labels[i - 1] = back[i][labels[i]];
  std::vector<KeyRegion> merged;
  std::vector<Totals> mergedTotals;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t label = labels[i];
    if (i > 0 && labels[i - 1] == label) {
      Totals& t = mergedTotals.back();
      t.steps += settledTotals[i].steps;
      for (std::size_t l = 0; l < LABELS; ++l) {
        t.logEvidence[l] += settledTotals[i].logEvidence[l];
        t.probability[l] += settledTotals[i].probability[l];
      }
      merged.back().frameCount += settled[i].frameCount;
    } else {
      merged.push_back(settled[i]);
      mergedTotals.push_back(settledTotals[i]);
      merged.back().key = label == NO_KEY ? KEY_SILENCE : static_cast<musical_key_t>(label);
    }
    merged.back().confidence = meanProbability(mergedTotals.back(), label);
  }
  settled.swap(merged);
  settledTotals.swap(mergedTotals);
}

std::uint64_t KeyRegionDecoder::getStepCount() const { return state->steps; }

std::vector<KeyRegion> KeyRegionDecoder::takeSettled() {
  std::vector<KeyRegion> taken;
  taken.swap(state->settled);
  state->settledTotals.clear();
  return taken;
}

void KeyRegionDecoder::State::finishPath(std::uint64_t streamFrames) {
  if (finished) throw Exception("Decoder is finished");
  if (steps > 0 && streamFrames <= (steps - 1) * stepFrames) throw Exception("Stream ends before its last step");
  finished = true;
  if (steps > 0) {
    // Along the best complete path, oldest step first.
    std::vector<std::size_t> path(static_cast<std::size_t>(steps - decided));
    std::size_t at = bestState();
    for (std::uint64_t t = steps; t-- > decided;) {
      path[static_cast<std::size_t>(t - decided)] = at;
      at = from[static_cast<std::size_t>(t % ring) * states + at];
    }
    for (std::size_t stateAtStep : path) decide(stateAtStep);
    closeOpen(streamFrames);
  }
}

std::vector<KeyRegion> KeyRegionDecoder::finish(std::uint64_t streamFrames) {
  state->finishPath(streamFrames);
  return takeSettled();
}

std::vector<KeyRegion> KeyRegionDecoder::finish(std::uint64_t streamFrames, musical_key_t wholeKey,
                                                double wholeConfidence) {
  const int key = static_cast<int>(wholeKey);
  if (key < 0 || key > static_cast<int>(KEYS) || !std::isfinite(wholeConfidence) || wholeConfidence < 0.0 ||
      wholeConfidence > 1.0)
    throw Exception("Whole key must be a key or none, its confidence in 0..1");
  state->finishPath(streamFrames);
  if (key != static_cast<int>(KEYS)) {
    const std::vector<KeyRegion>& regions = state->settled;
    auto keyed = [](const KeyRegion& r) { return r.key != KEY_SILENCE; };
    const auto first = std::find_if(regions.begin(), regions.end(), keyed);
    const auto last = std::find_if(regions.rbegin(), regions.rend(), keyed);
    const bool endsInKey = first != regions.end() && first->key == wholeKey && last->key == wholeKey;
    if (wholeConfidence >= state->settings.wholeMinimumConfidence ||
        (endsInKey && wholeConfidence >= state->settings.endsMinimumConfidence))
      state->redecide(static_cast<std::size_t>(key));
  }
  return takeSettled();
}

} // namespace Tonvera
