// tonvera-harmonic-features RATE FILE...: for each headerless mono float32
// file, one CSV line: the file, its tuning (semitones), the 12 all-register
// and the 12 bass pitch-class values of the harmonic estimator's whole-file
// histogram, then those of its opening and its closing (all registers, then
// bass, 12 each), then the whole-file key under the shipped model's weights
// (a rough guide only under other settings). The estimator's settings may be
// changed through the environment (TONVERA_HARMONIC_<SETTING>, e.g.
// TONVERA_HARMONIC_HARMONICS=1), which is how tools/train-key-model and the
// research behind the defaults use it. TONVERA_FEATURES_SEGMENT_SECONDS=S
// prints instead one line per S-second segment ("FILE#K"), the edges empty.
// TONVERA_FEATURES_NOISE_DB=N adds pink noise N dB below the file's RMS
// level (for measuring robustness).
//
// Research switches that the shipped estimator does not have, applied here
// through its research hook: TONVERA_HARMONIC_WEIGHTING, a peak's weight (0
// its magnitude, 1 the square root as shipped, 2 log(1 + magnitude over the
// envelope), 3 magnitude over the envelope minus the peak ratio), and
// TONVERA_HARMONIC_NORMALISE_FRAMES (1 as shipped: each frame's weights sum
// to 1; 0: left as they are), and TONVERA_HARMONIC_FLOOR_FRAMES=L (0 as
// shipped): once L frames have passed, each bin's magnitude loses
// TONVERA_HARMONIC_FLOOR_SHARE (default 1) times its least over the last L
// frames, so what sounds all the time (a drum loop's pitched parts) is left
// out.
//
// TONVERA_FEATURES_TONALITY=1 prints instead what the tonality gate reads
// (tools/train-tonality-model learns from it): for the whole file a line
// "FILE,whole,LEVEL,F0..F6,P" and for every segment of
// TONVERA_FEATURES_SEGMENT_SECONDS (default 30) with frames a line
// "FILE#K,segment,LEVEL,F0..F6,P": the mean square in decibels, the seven
// features of HarmonicKeyEstimator::tonalityFeatures and the most probable
// key's probability (stream model for the whole, segment model for a
// segment), then the key.
//
// tonvera-harmonic-features --settings prints, under the same environment,
// every setting that shapes the lines as one JSON object: the estimator's
// ("estimator") and this tool's ("tool"). tools/train-key-model keys its
// feature cache with it and writes the estimator's into the model it emits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <tonvera/harmonickeyestimator.h>

namespace {

void setting(const char* name, double& value) {
  if (const char* text = std::getenv((std::string("TONVERA_HARMONIC_") + name).c_str())) value = std::atof(text);
}

// The research weightings the shipped estimator dropped; 1 (the square
// root) with normalised frames is the shipped one.
double researchWeight(int weighting, const Tonvera::HarmonicKeyEstimator::Peak& peak, double peakRatio) {
  switch (weighting) {
  case 0: return peak.magnitude;
  case 2: return std::log1p(peak.magnitude / peak.envelope);
  case 3: return peak.magnitude / peak.envelope - peakRatio;
  default: return std::sqrt(peak.magnitude);
  }
}

void printSettings(const Tonvera::HarmonicParameters& p, int weighting, bool normalise, const char* noiseText,
                   double segmentSeconds, bool tonality, int floorFrames, double floorShare) {
  std::printf("{\"estimator\": {\"frameSize\": %u, \"hopSize\": %u, \"lowestFrequency\": %.17g, "
              "\"highestFrequency\": %.17g, \"envelopeOctaves\": %.17g, \"peakRatio\": %.17g, "
              "\"floorDecibels\": %.17g, \"harmonics\": %u, \"decay\": %.17g, \"bassLimit\": %.17g, "
              "\"edgeSeconds\": %.17g",
              p.frameSize, p.hopSize, p.lowestFrequency, p.highestFrequency, p.envelopeOctaves, p.peakRatio,
              p.floorDecibels, p.harmonics, p.decay, p.bassLimit, p.edgeSeconds);
  // Only named when it moves from 0, so features cached before it keep their key.
  if (p.frameStrength != 0.0) std::printf(", \"frameStrength\": %.17g", p.frameStrength);
  if (p.quietDecibels != 0.0) std::printf(", \"quietDecibels\": %.17g", p.quietDecibels);
  std::printf("}, ");
  std::printf("\"tool\": {\"weighting\": %d, \"normaliseFrames\": %d, \"noiseDecibels\": ", weighting,
              normalise ? 1 : 0);
  if (noiseText)
    std::printf("%.17g", std::atof(noiseText));
  else
    std::printf("null");
  std::printf(", \"segmentSeconds\": %.17g", segmentSeconds);
  if (floorFrames > 0) std::printf(", \"floorFrames\": %d, \"floorShare\": %.17g", floorFrames, floorShare);
  // Only named when on, so the key model's cached features keep their key;
  // the count of features tells lines of another make apart.
  if (tonality) std::printf(", \"tonality\": %zu", Tonvera::TONALITY_FEATURES);
  std::printf("}}\n");
}

} // namespace

int main(int argc, char** argv) {
  const bool settingsOnly = argc == 2 && std::strcmp(argv[1], "--settings") == 0;
  if (argc < 3 && !settingsOnly) {
    std::cerr << "usage: tonvera-harmonic-features RATE FILE... | --settings\n";
    return 2;
  }
  Tonvera::HarmonicParameters p;
  double frameSize = p.frameSize, hopSize = p.hopSize, weighting = 1, normalise = 1, harmonics = p.harmonics;
  setting("FRAME_SIZE", frameSize);
  setting("HOP_SIZE", hopSize);
  setting("LOWEST_FREQUENCY", p.lowestFrequency);
  setting("HIGHEST_FREQUENCY", p.highestFrequency);
  setting("ENVELOPE_OCTAVES", p.envelopeOctaves);
  setting("PEAK_RATIO", p.peakRatio);
  setting("FLOOR_DECIBELS", p.floorDecibels);
  setting("WEIGHTING", weighting);
  setting("NORMALISE_FRAMES", normalise);
  double floorFramesSetting = 0, floorShare = 1;
  setting("FLOOR_FRAMES", floorFramesSetting);
  setting("FLOOR_SHARE", floorShare);
  const int floorFrames = static_cast<int>(floorFramesSetting);
  setting("FRAME_STRENGTH", p.frameStrength);
  setting("HARMONICS", harmonics);
  setting("DECAY", p.decay);
  setting("BASS_LIMIT", p.bassLimit);
  setting("EDGE_SECONDS", p.edgeSeconds);
  setting("QUIET_DECIBELS", p.quietDecibels);
  p.frameSize = static_cast<std::uint32_t>(frameSize);
  p.hopSize = static_cast<std::uint32_t>(hopSize);
  p.harmonics = static_cast<std::uint32_t>(harmonics);
  const int peakWeighting = static_cast<int>(weighting);
  const bool normaliseFrames = normalise != 0;

  const char* noiseText = std::getenv("TONVERA_FEATURES_NOISE_DB");
  const char* segmentText = std::getenv("TONVERA_FEATURES_SEGMENT_SECONDS");
  const char* tonalityText = std::getenv("TONVERA_FEATURES_TONALITY");
  const bool tonality = tonalityText && std::atoi(tonalityText) != 0;
  const double segmentSeconds = segmentText ? std::atof(segmentText) : tonality ? 30.0 : 0.0;
  const double noiseDb = noiseText ? std::atof(noiseText) : 0.0;
  if (settingsOnly) {
    printSettings(p, peakWeighting, normaliseFrames, noiseText, segmentSeconds, tonality, floorFrames, floorShare);
    return 0;
  }
  const std::uint32_t rate = static_cast<std::uint32_t>(std::atoi(argv[1]));
  // The last column scores research features with the shipped weights, so
  // the bundle is relabelled with the settings in use.
  Tonvera::HarmonicModel model = Tonvera::harmonicModel();
  model.settings = p;
  const bool research = peakWeighting != 1 || !normaliseFrames;
  std::vector<float> block(1 << 16);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "cannot open " << argv[i] << "\n";
      return 1;
    }
    double gain = 0.0;
    if (noiseText) {
      double sum = 0.0;
      std::size_t count = 0;
      while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 4)) ||
             in.gcount() > 0) {
        const std::size_t n = static_cast<std::size_t>(in.gcount() / 4);
        for (std::size_t k = 0; k < n; ++k) sum += static_cast<double>(block[k]) * block[k];
        count += n;
      }
      in.clear();
      in.seekg(0);
      // The pink filter below has an RMS of about 3.057 for unit white noise.
      gain = count ? std::sqrt(sum / static_cast<double>(count)) * std::pow(10.0, -noiseDb / 20.0) / 3.057 : 0.0;
    }
    std::mt19937 random(12345);
    std::normal_distribution<double> white(0.0, 1.0);
    double b[7] = {};
    Tonvera::HarmonicKeyEstimator estimator(rate, 1, p, model);
    if (research)
      estimator.setResearchPeakWeighting([&](std::vector<Tonvera::HarmonicKeyEstimator::Peak>& peaks) {
        double total = 0.0;
        for (Tonvera::HarmonicKeyEstimator::Peak& peak : peaks) {
          const double w = researchWeight(peakWeighting, peak, p.peakRatio);
          peak.weight = w > 0.0 ? w : 0.0;
          total += peak.weight;
        }
        const double scale = normaliseFrames && total > 0.0 ? 1.0 / total : 1.0;
        for (Tonvera::HarmonicKeyEstimator::Peak& peak : peaks) peak.weight *= scale;
      });
    std::vector<std::vector<double>> ring;
    std::size_t ringNext = 0;
    if (floorFrames > 0)
      estimator.setResearchSpectrum([&](std::vector<double>& magnitudes) {
        if (ring.size() < static_cast<std::size_t>(floorFrames)) {
          ring.push_back(magnitudes);
          return;
        }
        ring[ringNext] = magnitudes;
        ringNext = (ringNext + 1) % ring.size();
        for (std::size_t k = 0; k < magnitudes.size(); ++k) {
          double least = magnitudes[k];
          for (const std::vector<double>& past : ring) least = std::min(least, past[k]);
          magnitudes[k] = std::max(0.0, magnitudes[k] - floorShare * least);
        }
      });
    if (segmentSeconds > 0) estimator.setSegmentFrames(static_cast<std::uint64_t>(segmentSeconds * rate));
    while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 4)) ||
           in.gcount() > 0) {
      const std::size_t n = static_cast<std::size_t>(in.gcount() / 4);
      if (noiseText) {
        for (std::size_t k = 0; k < n; ++k) {
          // Pink noise by a sum of first-order filters (Kellet's weights).
          const double w = white(random);
          b[0] = 0.99886 * b[0] + w * 0.0555179;
          b[1] = 0.99332 * b[1] + w * 0.0750759;
          b[2] = 0.96900 * b[2] + w * 0.1538520;
          b[3] = 0.86650 * b[3] + w * 0.3104856;
          b[4] = 0.55000 * b[4] + w * 0.5329522;
          b[5] = -0.7616 * b[5] - w * 0.0168980;
          const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
          b[6] = w * 0.115926;
          block[k] = static_cast<float>(block[k] + gain * pink);
        }
      }
      estimator.process(block.data(), n);
    }
    estimator.finish();
    if (tonality) {
      const auto line = [&](const std::string& name, const char* part, const Tonvera::PitchSalience& salience,
                            const Tonvera::FrameStatistics& statistics, const Tonvera::KeyScores& scored) {
        const double meanSquare =
            statistics.frames ? statistics.meanSquares / static_cast<double>(statistics.frames) : 0.0;
        std::printf("%s,%s,%.4f", name.c_str(), part, meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -400.0);
        for (const double v : Tonvera::HarmonicKeyEstimator::tonalityFeatures(salience, statistics, scored))
          std::printf(",%.9g", v);
        std::printf(",%.9g,%d\n", scored.key == Tonvera::KEY_SILENCE ? 0.0 : scored.scores[static_cast<std::size_t>(scored.key)],
                    static_cast<int>(scored.key));
      };
      line(argv[i], "whole", estimator.getWholeSalience(), estimator.getWholeStatistics(), estimator.classifyStream());
      for (const Tonvera::HarmonicKeyEstimator::Segment& segment : estimator.takeFinishedSegments()) {
        if (segment.statistics.frames == 0) continue;
        line(std::string(argv[i]) + "#" + std::to_string(segment.index), "segment", segment.salience,
             segment.statistics, estimator.classifySegment(segment.salience));
      }
      continue;
    }
    if (segmentSeconds > 0) {
      // One line per whole segment: its own values (all registers, bass),
      // the edge blocks left empty.
      for (const Tonvera::HarmonicKeyEstimator::Segment& segment : estimator.takeFinishedSegments()) {
        if (segment.salience.getTotal() <= 0.0) continue;
        const Tonvera::PitchSalience::Chroma chroma = segment.salience.fold(segment.salience.tuning(), p.bassLimit);
        std::printf("%s#%llu,%.4f", argv[i], static_cast<unsigned long long>(segment.index), segment.salience.tuning());
        for (const double v : chroma.all) std::printf(",%.6g", v);
        for (const double v : chroma.bass) std::printf(",%.6g", v);
        for (int k = 0; k < 48; ++k) std::printf(",0");
        std::printf(",%d\n", static_cast<int>(estimator.classifySegment(segment.salience).key));
      }
      continue;
    }
    const Tonvera::KeyFeatures features = estimator.streamFeatures();
    std::printf("%s,%.4f", argv[i], estimator.getWholeSalience().tuning());
    for (const auto& part : features)
      for (const double v : part) std::printf(",%.6g", v);
    std::printf(",%d\n", static_cast<int>(estimator.classifyStream().key));
  }
  return 0;
}
