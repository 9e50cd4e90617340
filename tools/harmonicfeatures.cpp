// tonvera-harmonic-features RATE FILE...: for each headerless mono float32
// file, one CSV line: the file, its tuning (semitones), the 12 all-register
// and the 12 bass pitch-class values of the harmonic estimator's whole-file
// histogram, then the whole-file key under the shipped profiles. The
// estimator's settings may be changed through the environment
// (TONVERA_HARMONIC_<SETTING>, e.g. TONVERA_HARMONIC_HARMONICS=1), which is
// how tools/train-profiles and the research behind the defaults use it.
// After the whole file's values come those of its opening and its closing
// (all registers, then bass, 12 each).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <tonvera/harmonickeyestimator.h>

namespace {

void setting(const char* name, double& value) {
  if (const char* text = std::getenv((std::string("TONVERA_HARMONIC_") + name).c_str())) value = std::atof(text);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tonvera-harmonic-features RATE FILE...\n";
    return 2;
  }
  const std::uint32_t rate = static_cast<std::uint32_t>(std::atoi(argv[1]));
  Tonvera::HarmonicParameters p;
  double frameSize = p.frameSize, hopSize = p.hopSize, weighting = p.weighting,
         normalise = p.normaliseFrames ? 1 : 0, harmonics = p.harmonics;
  setting("FRAME_SIZE", frameSize);
  setting("HOP_SIZE", hopSize);
  setting("LOWEST_FREQUENCY", p.lowestFrequency);
  setting("HIGHEST_FREQUENCY", p.highestFrequency);
  setting("ENVELOPE_OCTAVES", p.envelopeOctaves);
  setting("PEAK_RATIO", p.peakRatio);
  setting("FLOOR_DECIBELS", p.floorDecibels);
  setting("WEIGHTING", weighting);
  setting("NORMALISE_FRAMES", normalise);
  setting("HARMONICS", harmonics);
  setting("DECAY", p.decay);
  setting("BASS_LIMIT", p.bassLimit);
  setting("EDGE_SECONDS", p.edgeSeconds);
  p.frameSize = static_cast<std::uint32_t>(frameSize);
  p.hopSize = static_cast<std::uint32_t>(hopSize);
  p.weighting = static_cast<int>(weighting);
  p.normaliseFrames = normalise != 0;
  p.harmonics = static_cast<std::uint32_t>(harmonics);

  std::vector<float> block(1 << 16);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "cannot open " << argv[i] << "\n";
      return 1;
    }
    Tonvera::HarmonicKeyEstimator estimator(rate, 1, p);
    while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 4)) ||
           in.gcount() > 0)
      estimator.process(block.data(), static_cast<std::size_t>(in.gcount() / 4));
    estimator.finish();
    const Tonvera::KeyFeatures features = estimator.streamFeatures();
    std::printf("%s,%.4f", argv[i], estimator.getWholeSalience().tuning());
    for (const auto& part : features)
      for (const double v : part) std::printf(",%.6g", v);
    std::printf(",%d\n", static_cast<int>(estimator.classifyStream().key));
  }
  return 0;
}
