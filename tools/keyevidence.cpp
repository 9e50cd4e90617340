// Research helper for the key-region decoder (bench/regions drives it).
//
// tonvera-keyevidence RATE SECONDS[,SECONDS2] FILE|-
//   analyses headerless mono float32 audio at RATE Hz with the harmonic
//   method, in windows of SECONDS (and, in the same pass, SECONDS2), and
//   prints one line per window:
//     SECONDS FIRST_FRAME FRAME_COUNT KEY P0 ... P23
//   KEY is 24 for a window the tonality gate gives no key; P the segment
//   model's probabilities. Then the whole stream's key as the analysis
//   gives it, "whole KEY CONFIDENCE" (KEY 24: none), and the stream's frame
//   count, "end FRAMES".
//
// tonvera-keyevidence --context K[,K2...] RATE SECONDS FILE
//   the same for windows of SECONDS, each window's probabilities those of
//   the pitch histogram of it and its K neighbours on either side (fewer at
//   the stream's ends), its KEY still its own gate's; the label is
//   "SECONDScK", one set of lines for each K.
//
// tonvera-keyevidence --decode RATE STEP_SECONDS [SETTING=VALUE...]
//   reads sequences of evidence from standard input, each opened by a line
//   "stream NAME FRAMES [WHOLE_KEY WHOLE_CONFIDENCE]" and followed by one
//   line per step "NOKEY P0 ... P23", decodes each with KeyRegionDecoder at
//   steps of STEP_SECONDS (its regions decided again at the end with the
//   whole key, when given), and prints one line per region:
//   "NAME FIRST_FRAME FRAME_COUNT KEY CONFIDENCE". SETTINGs
//   (KeyRegionSettings): weight, change, fifth, mode, near, nokey, minimum, lag,
//   opening, openweight, wholegate, wholebonus, wholechange, endsgate.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <tonvera/harmonickeyestimator.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/keyregions.h>
#include <tonvera/tonvera.h>

namespace {

int usage() {
  std::cerr << "usage: tonvera-keyevidence RATE SECONDS[,SECONDS2] FILE|-\n"
               "       tonvera-keyevidence --context K[,K2...] RATE SECONDS FILE\n"
               "       tonvera-keyevidence --decode RATE STEP_SECONDS [SETTING=VALUE...]\n";
  return 2;
}

void printWindows(const std::vector<Tonvera::SegmentKeyEstimate>& windows, const std::string& seconds) {
  for (const Tonvera::SegmentKeyEstimate& w : windows) {
    std::printf("%s %llu %llu %d", seconds.c_str(), static_cast<unsigned long long>(w.firstFrame),
                static_cast<unsigned long long>(w.frameCount), static_cast<int>(w.estimate.key));
    for (double p : w.estimate.scores) std::printf(" %.6g", p);
    std::printf("\n");
  }
}

int evidence(std::uint32_t rate, const std::string& lengths, const std::string& path) {
  const std::size_t comma = lengths.find(',');
  const std::string first = lengths.substr(0, comma);
  const std::string second = comma == std::string::npos ? "" : lengths.substr(comma + 1);
  Tonvera::Tonvera facade;
  Tonvera::KeyAnalysisOptions options;
  options.method = Tonvera::KeyMethod::Harmonic;
  options.segmentFrames = static_cast<std::uint64_t>(std::atof(first.c_str()) * rate + 0.5);
  options.windowFrames = second.empty() ? 0 : static_cast<std::uint64_t>(std::atof(second.c_str()) * rate + 0.5);
  // A short last window still says what the stream's end holds.
  options.shortestLastSegmentFrames = 1;
  Tonvera::KeyAnalysis analysis(facade, rate, 1, options);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      std::cerr << "tonvera-keyevidence: cannot open " << path << "\n";
      return 1;
    }
    in = &file;
  }
  std::vector<float> block(1 << 16);
  while (*in) {
    in->read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
    const std::size_t got = static_cast<std::size_t>(in->gcount()) / sizeof(float);
    if (got) analysis.addSamples(block.data(), got);
  }
  const Tonvera::StreamKeyResult result = analysis.finish();
  printWindows(result.segments, first);
  printWindows(result.windows, second);
  std::printf("whole %d %.6g\n", static_cast<int>(result.whole.key), result.whole.confidence);
  std::printf("end %llu\n", static_cast<unsigned long long>(result.frameCount));
  return 0;
}

// 24 for a window without a tonal centre, as the harmonic engine's gate
// decides it; otherwise its key.
int gatedKey(const Tonvera::HarmonicKeyEstimator::Segment& w, const Tonvera::KeyScores& own) {
  const Tonvera::TonalityModel& model = Tonvera::tonalityModel();
  const double meanSquare =
      w.statistics.frames ? w.statistics.meanSquares / static_cast<double>(w.statistics.frames) : 0.0;
  if (!(meanSquare > 0.0) || !(10.0 * std::log10(meanSquare) >= model.silenceDecibels)) return 24;
  if (own.key == Tonvera::KEY_SILENCE || w.statistics.framesWithPeaks == 0) return 24;
  const Tonvera::TonalityFeatures f = Tonvera::HarmonicKeyEstimator::tonalityFeatures(w.salience, w.statistics, own);
  if (!(model.pitch.score(f) >= 0.0 && model.centre.score(f) >= 0.0)) return 24;
  return static_cast<int>(own.key);
}

int context(const std::vector<std::size_t>& ks, std::uint32_t rate, const std::string& seconds, const std::string& path) {
  const auto frames = static_cast<std::uint64_t>(std::atof(seconds.c_str()) * rate + 0.5);
  Tonvera::HarmonicKeyEstimator estimator(rate, 1);
  estimator.setWindowFrames(frames);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "tonvera-keyevidence: cannot open " << path << "\n";
    return 1;
  }
  std::vector<Tonvera::HarmonicKeyEstimator::Segment> windows;
  std::vector<float> block(1 << 16);
  std::uint64_t total = 0;
  while (file) {
    file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
    const std::size_t got = static_cast<std::size_t>(file.gcount()) / sizeof(float);
    if (got) estimator.process(block.data(), got);
    total += got;
    for (auto& w : estimator.takeFinishedWindows()) windows.push_back(std::move(w));
  }
  estimator.finish();
  for (auto& w : estimator.takeFinishedWindows()) windows.push_back(std::move(w));
  for (std::size_t k : ks) {
    const std::string label = seconds + "c" + std::to_string(k);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      Tonvera::PitchSalience sum;
      for (std::size_t j = i >= k ? i - k : 0; j <= i + k && j < windows.size(); ++j) sum += windows[j].salience;
      const Tonvera::KeyScores scored = estimator.classifySegment(sum);
      const int key = gatedKey(windows[i], estimator.classifySegment(windows[i].salience));
      const std::uint64_t first = windows[i].index * frames;
      std::printf("%s %llu %llu %d", label.c_str(), static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(std::min(frames, total - first)), key == 24 ? 24 : scored.key);
      for (double p : scored.scores) std::printf(" %.6g", p);
      std::printf("\n");
    }
  }
  std::printf("end %llu\n", static_cast<unsigned long long>(total));
  return 0;
}

void flush(const std::string& name, std::uint64_t frames, int wholeKey, double wholeConfidence,
           std::uint64_t stepFrames, const Tonvera::KeyRegionSettings& settings,
           const std::vector<Tonvera::KeyEvidence>& steps) {
  Tonvera::KeyRegionDecoder decoder(stepFrames, settings);
  decoder.add(steps.data(), steps.size());
  const std::vector<Tonvera::KeyRegion> regions =
      decoder.finish(frames, static_cast<Tonvera::musical_key_t>(wholeKey), wholeConfidence);
  for (const Tonvera::KeyRegion& r : regions)
    std::printf("%s %llu %llu %d %.4f\n", name.c_str(), static_cast<unsigned long long>(r.firstFrame),
                static_cast<unsigned long long>(r.frameCount), static_cast<int>(r.key), r.confidence);
}

int decode(std::uint32_t rate, double stepSeconds, int argc, char** argv) {
  Tonvera::KeyRegionSettings settings;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) return usage();
    const std::string name = arg.substr(0, eq);
    const double value = std::atof(arg.c_str() + eq + 1);
    if (name == "weight") settings.evidenceWeight = value;
    else if (name == "change") settings.changeCost = value;
    else if (name == "fifth") settings.fifthCost = value;
    else if (name == "mode") settings.modeCost = value;
    else if (name == "near") settings.neighbourCost = value;
    else if (name == "nokey") settings.noKeyCost = value;
    else if (name == "minimum") settings.minimumSteps = static_cast<std::uint32_t>(value);
    else if (name == "opening") settings.openingSteps = static_cast<std::uint32_t>(value);
    else if (name == "openweight") settings.openingWeight = value;
    else if (name == "lag") settings.lagSteps = static_cast<std::uint32_t>(value);
    else if (name == "wholegate") settings.wholeMinimumConfidence = value;
    else if (name == "wholebonus") settings.wholeBonus = value;
    else if (name == "wholechange") settings.regionChangeCost = value;
    else if (name == "endsgate") settings.endsMinimumConfidence = value;
    else return usage();
  }
  const auto stepFrames = static_cast<std::uint64_t>(stepSeconds * rate + 0.5);
  std::string line, name;
  std::uint64_t frames = 0;
  int wholeKey = Tonvera::KEY_SILENCE;
  double wholeConfidence = 0.0;
  std::vector<Tonvera::KeyEvidence> steps;
  bool any = false;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    if (line.rfind("stream ", 0) == 0) {
      if (any) flush(name, frames, wholeKey, wholeConfidence, stepFrames, settings, steps);
      std::string word;
      fields >> word >> name >> frames;
      if (!(fields >> wholeKey >> wholeConfidence)) {
        wholeKey = Tonvera::KEY_SILENCE;
        wholeConfidence = 0.0;
      }
      steps.clear();
      any = true;
      continue;
    }
    Tonvera::KeyEvidence e;
    fields >> e.noKey;
    for (double& p : e.keys) fields >> p;
    if (!fields) continue;
    steps.push_back(e);
  }
  if (any) flush(name, frames, wholeKey, wholeConfidence, stepFrames, settings, steps);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 6 && std::string(argv[1]) == "--context")
    {
      std::vector<std::size_t> ks;
      std::istringstream list(argv[2]);
      for (std::string k; std::getline(list, k, ',');) ks.push_back(static_cast<std::size_t>(std::atol(k.c_str())));
      return context(ks, static_cast<std::uint32_t>(std::atol(argv[3])), argv[4], argv[5]);
    }
    if (argc >= 4 && std::string(argv[1]) == "--decode")
      return decode(static_cast<std::uint32_t>(std::atol(argv[2])), std::atof(argv[3]), argc - 4, argv + 4);
    if (argc != 4) return usage();
    return evidence(static_cast<std::uint32_t>(std::atol(argv[1])), argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "tonvera-keyevidence: " << e.what() << "\n";
    return 1;
  }
}
