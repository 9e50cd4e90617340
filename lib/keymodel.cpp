#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-key-model (its header says how the model is learned
// and checked); remade with: tools/train-key-model --emit lib/keymodel.cpp
// Learned from 930 training pieces (6390 renders). Weights turned to the
// tonic: element k of a block weighs the pitch class k semitones above it.

namespace Tonvera {

namespace {

// The estimator settings the features were made under.
constexpr HarmonicParameters trainedSettings() {
  HarmonicParameters p;
  p.frameSize = 8192;
  p.hopSize = 2048;
  p.lowestFrequency = 50.0;
  p.highestFrequency = 3600.0;
  p.envelopeOctaves = 0.3333333333333333;
  p.peakRatio = 3.0;
  p.floorDecibels = 60.0;
  p.harmonics = 4;
  p.decay = 0.6;
  p.bassLimit = 55.0;
  p.edgeSeconds = 10.0;
  p.frameStrength = 1.0;
  return p;
}

constexpr HarmonicModel MODEL = {
    trainedSettings(),
    {{{
        {1.545745, -0.811477, 0.097621, -1.450127, 1.029770, 0.540532, -0.609776, 1.032631, -0.681087, -0.225601, -1.456146, 0.987916}, // major, all
        {1.185177, -0.807758, 0.030068, -1.344157, 0.599894, 0.500877, -1.048621, 1.480137, -0.748898, -0.049337, -0.236708, 0.439326}, // major, bass
        {1.146965, -0.747746, 0.373037, -1.438287, 1.300678, 0.785932, -0.410919, 0.855727, -0.223148, -0.265028, -1.796875, 0.419663}, // major, opening all
        {1.284650, -0.517120, -0.171522, -1.758741, 0.950602, 0.553171, -0.590958, 0.547582, -0.773829, 0.353823, -0.053266, 0.175608}, // major, opening bass
        {1.620205, -0.869378, -0.179578, -0.569685, 1.777517, -0.501954, -0.364632, 0.464361, 0.078409, -1.161961, -0.522894, 0.229591}, // major, closing all
        {2.313251, -0.482654, -1.310374, -0.495574, 0.923114, 0.065250, -0.707905, 1.276930, -0.519798, -0.496592, -0.140732, -0.424914}, // major, closing bass
        {1.670604, -1.409316, 0.349767, 0.896907, -0.926259, 0.105620, -0.349410, 1.686576, 0.035338, -1.301169, -0.361968, -0.396690}, // minor, all
        {1.796226, -0.519752, -0.069653, 0.339181, -0.626739, 0.414697, -0.949750, 1.435954, 0.913884, -1.791360, -0.861983, -0.080706}, // minor, bass
        {1.449218, -1.200839, -0.131378, 1.112823, -0.919893, -0.195329, -0.245033, 1.824924, -0.674368, -0.669519, -0.243123, -0.107483}, // minor, opening all
        {1.303709, -0.777006, 0.021193, 1.060369, -0.662720, 0.427161, -0.982429, 0.743025, 0.547575, -1.206179, -0.574159, 0.099461}, // minor, opening bass
        {1.711855, -0.865252, 0.041781, -0.008455, 0.588893, 0.045309, -0.451957, 1.009108, -0.607492, -0.898333, -0.144945, -0.420513}, // minor, closing all
        {2.227294, -0.423804, -0.334758, 0.144673, 0.632994, 0.161298, -0.758444, 1.089208, -0.215170, -0.878949, -1.123720, -0.520622}, // minor, closing bass
    }}},
    {{{
        {2.832578, -1.638942, 0.616047, -1.772412, 1.312226, 0.720051, 0.267426, 1.573275, -0.733153, -0.840978, -2.759034, 0.422915}, // major, all
        {2.579213, -1.020366, 0.337762, -1.740188, 0.896401, 0.008495, -1.530691, 1.539267, -0.405171, -0.464428, -0.477037, 0.276743}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.925878, -2.080150, 0.697272, 0.756343, -0.711052, -1.126412, 0.171105, 2.028317, 0.044518, -1.559187, -0.598028, -0.548604}, // minor, all
        {2.433604, -1.602196, 0.068459, 0.557031, -0.570097, 0.954736, -1.200143, 2.073447, 1.037069, -2.414623, -1.310007, -0.027280}, // minor, bass
        {}, // minor, opening all: unused
        {}, // minor, opening bass: unused
        {}, // minor, closing all: unused
        {}, // minor, closing bass: unused
    }}},
    {930, "7c1d0f438a961d7dc4193c1b38d57eebe5198ce6808f41e08ca628ae14479a0f", 6390,
     "render.sh, soundfont fluidr3, 44100 Hz mono float32; render-timbres, timgm6mb, 26460 Hz mono float32, 561 of 717 varied; render-timbres, opl3, 26460 Hz mono float32, 528 of 707 varied; render-timbres, freepats, 26460 Hz mono float32, 547 of 713 varied; render-timbres, fluidr3mono, 26460 Hz mono float32, 550 of 733 varied; render-timbres, csound, 26460 Hz mono float32, 524 of 704 varied; render-timbres, fluidr3, 26460 Hz mono float32, 297 of 315 varied; render-timbres, strings, 26460 Hz mono float32, 701 of 701 varied; mix-music of render.sh's soundfont fluidr3, drums-3, drums-9, 44100 Hz mono float32", 0.001, 600, 5.0, 30.0},
};

// Weights learned under other settings would be applied silently: a changed
// default needs a model learned under it.
static_assert(MODEL.settings == HarmonicParameters(),
              "The key model was learned under other harmonic settings: remake it with tools/train-key-model");
static_assert(KEY_VALUE_POWER == 0.5,
              "The key model was learned under another value power: remake it with tools/train-key-model");

} // namespace

const HarmonicModel& harmonicModel() { return MODEL; }
const KeyModel& streamKeyModel() { return MODEL.stream; }
const KeyModel& segmentKeyModel() { return MODEL.segment; }

} // namespace Tonvera
