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

} // namespace

struct KeyRegionDecoder::State {
  std::uint64_t stepFrames;
  KeyRegionSettings settings;
  std::size_t chain;  // states per label
  std::size_t states; // LABELS * chain; state (label, d) at label * chain + d
  std::size_t ring;   // lagSteps + 1 pending steps at most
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
  std::uint64_t openSteps = 0;
  double openSum = 0.0;
  std::vector<KeyRegion> settled;
  bool finished = false;

  void step(const KeyEvidence& evidence);
  // The state of pending step `target` on the best path to `last`, a state
  // of the newest step.
  std::size_t ancestor(std::size_t last, std::uint64_t target) const;
  std::size_t bestState() const;
  void decide(std::size_t stateAtStep);
  KeyRegion closeOpen(std::uint64_t endFrame);
};

KeyRegionDecoder::KeyRegionDecoder(std::uint64_t stepFrames, const KeyRegionSettings& settings) {
  if (stepFrames == 0) throw Exception("Step must be > 0");
  if (settings.minimumSteps == 0) throw Exception("Minimum region length must be > 0");
  if (settings.lagSteps == 0) throw Exception("Lag must be > 0");
  if (!(finiteNonNegative(settings.evidenceWeight) && settings.evidenceWeight > 0.0) ||
      !finiteNonNegative(settings.changeCost) || !finiteNonNegative(settings.fifthCost) ||
      !finiteNonNegative(settings.modeCost) || !finiteNonNegative(settings.noKeyCost))
    throw Exception("Region settings must be finite and not negative");
  // Back-pointers are 16 bits wide.
  if (LABELS * static_cast<std::uint64_t>(settings.minimumSteps) > 65535)
    throw Exception("Minimum region length must be at most 2621 steps");
  auto s = std::make_unique<State>();
  s->stepFrames = stepFrames;
  s->settings = settings;
  s->chain = settings.minimumSteps;
  s->states = LABELS * s->chain;
  s->ring = static_cast<std::size_t>(settings.lagSteps) + 1;
  for (std::size_t a = 0; a < LABELS; ++a)
    for (std::size_t b = 0; b < LABELS; ++b) {
      double c = settings.changeCost;
      if (a == NO_KEY || b == NO_KEY) {
        c += settings.noKeyCost;
      } else {
        const int d = (signatureOf(a) - signatureOf(b) + 12) % 12;
        c += settings.fifthCost * std::min(d, 12 - d) + (a % 2 != b % 2 ? settings.modeCost : 0.0);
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
  const double weight = settings.evidenceWeight;
  const std::size_t last = chain - 1;
  if (steps == 0) {
    // The first step: every label's chain starts here.
    for (std::size_t label = 0; label < LABELS; ++label)
      for (std::size_t d = 0; d < chain; ++d) {
        const std::size_t s = label * chain + d;
        next[s] = d == 0 ? -weight * std::log(std::max(p[label], FLOOR)) : INF;
        back[s] = static_cast<std::uint16_t>(s);
      }
  } else {
    for (std::size_t b = 0; b < LABELS; ++b) {
      const double emit = -weight * std::log(std::max(p[b], FLOOR));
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
        next[first] = (stay ? cost[first] : enter) + emit;
        back[first] = static_cast<std::uint16_t>(stay ? first : enterFrom);
        continue;
      }
      next[first] = enter + emit;
      back[first] = static_cast<std::uint16_t>(enterFrom);
      for (std::size_t d = 1; d < last; ++d) {
        next[first + d] = cost[first + d - 1] + emit;
        back[first + d] = static_cast<std::uint16_t>(first + d - 1);
      }
      const bool stay = cost[first + last] <= cost[first + last - 1];
      next[first + last] = (stay ? cost[first + last] : cost[first + last - 1]) + emit;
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
  const double p = probability[static_cast<std::size_t>(decided % ring) * LABELS + label];
  if (open && label != openLabel) settled.push_back(closeOpen(decided * stepFrames));
  if (!open) {
    open = true;
    openLabel = label;
    openFirst = decided;
    openSteps = 0;
    openSum = 0.0;
  }
  ++openSteps;
  openSum += p;
  ++decided;
}

KeyRegion KeyRegionDecoder::State::closeOpen(std::uint64_t endFrame) {
  KeyRegion r;
  r.firstFrame = openFirst * stepFrames;
  r.frameCount = endFrame - r.firstFrame;
  r.key = openLabel == NO_KEY ? KEY_SILENCE : static_cast<musical_key_t>(openLabel);
  r.confidence = std::min(1.0, std::max(0.0, openSum / static_cast<double>(openSteps)));
  open = false;
  return r;
}

std::uint64_t KeyRegionDecoder::getStepCount() const { return state->steps; }

std::vector<KeyRegion> KeyRegionDecoder::takeSettled() {
  std::vector<KeyRegion> taken;
  taken.swap(state->settled);
  return taken;
}

std::vector<KeyRegion> KeyRegionDecoder::finish(std::uint64_t streamFrames) {
  if (state->finished) throw Exception("Decoder is finished");
  State& s = *state;
  if (s.steps > 0 && streamFrames <= (s.steps - 1) * s.stepFrames)
    throw Exception("Stream ends before its last step");
  s.finished = true;
  if (s.steps > 0) {
    // Along the best complete path, oldest step first.
    std::vector<std::size_t> path(static_cast<std::size_t>(s.steps - s.decided));
    std::size_t at = s.bestState();
    for (std::uint64_t t = s.steps; t-- > s.decided;) {
      path[static_cast<std::size_t>(t - s.decided)] = at;
      at = s.from[static_cast<std::size_t>(t % s.ring) * s.states + at];
    }
    for (std::size_t stateAtStep : path) s.decide(stateAtStep);
    s.settled.push_back(s.closeOpen(streamFrames));
  }
  return takeSettled();
}

} // namespace Tonvera
