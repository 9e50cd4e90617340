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
  p.quietDecibels = 60.0;
  return p;
}

constexpr HarmonicModel MODEL = {
    trainedSettings(),
    {{{
        {1.538446, -0.829593, 0.101539, -1.462692, 1.036319, 0.604249, -0.599226, 1.007400, -0.653069, -0.250951, -1.508451, 1.016029}, // major, all
        {1.145605, -0.787254, 0.077920, -1.367021, 0.567850, 0.537106, -1.087758, 1.493926, -0.714949, -0.079391, -0.266223, 0.480190}, // major, bass
        {1.181218, -0.759733, 0.344491, -1.454487, 1.336270, 0.810261, -0.372777, 0.842256, -0.238662, -0.299839, -1.760001, 0.371003}, // major, opening all
        {1.314131, -0.503419, -0.189290, -1.743267, 0.953712, 0.546578, -0.619012, 0.468557, -0.742325, 0.376003, -0.050591, 0.188921}, // major, opening bass
        {1.625302, -0.902771, -0.161368, -0.615848, 1.771293, -0.345465, -0.398456, 0.583861, 0.061732, -1.267253, -0.733297, 0.382271}, // major, closing all
        {2.344133, -0.508259, -1.320955, -0.533321, 0.862276, 0.015016, -0.789615, 1.396335, -0.497032, -0.515665, -0.115741, -0.337173}, // major, closing bass
        {1.679086, -1.400193, 0.319057, 0.859339, -0.892902, 0.105982, -0.357577, 1.696076, -0.003079, -1.261702, -0.397049, -0.347038}, // minor, all
        {1.788702, -0.533636, -0.039802, 0.319900, -0.601551, 0.379021, -0.967637, 1.459467, 0.887631, -1.810925, -0.866955, -0.014214}, // minor, bass
        {1.453931, -1.203198, -0.177095, 1.116207, -0.862197, -0.188619, -0.224348, 1.821248, -0.666809, -0.705815, -0.292696, -0.070608}, // minor, opening all
        {1.344963, -0.777809, 0.017605, 1.063319, -0.634661, 0.422209, -1.026871, 0.732174, 0.569429, -1.240208, -0.582122, 0.111972}, // minor, opening bass
        {1.797835, -0.942147, -0.002502, 0.041730, 0.476767, 0.048106, -0.458113, 1.112601, -0.593937, -0.981905, -0.079509, -0.418925}, // minor, closing all
        {2.218543, -0.448289, -0.323952, 0.095960, 0.589436, 0.176604, -0.840550, 1.202596, -0.102004, -1.044401, -1.092255, -0.431687}, // minor, closing bass
    }}},
    {{{
        {2.899909, -1.669571, 0.603018, -1.798296, 1.280406, 0.848432, 0.234446, 1.613607, -0.716955, -0.839776, -2.909000, 0.453781}, // major, all
        {2.469992, -1.017793, 0.354725, -1.729166, 0.873315, -0.062355, -1.501608, 1.559715, -0.394019, -0.502453, -0.414353, 0.363999}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.937307, -2.089189, 0.665611, 0.793730, -0.748650, -1.134298, 0.171480, 2.086238, 0.004802, -1.514263, -0.652842, -0.519928}, // minor, all
        {2.350912, -1.556334, 0.165803, 0.513107, -0.646506, 0.953081, -1.206763, 2.063443, 1.086121, -2.519674, -1.244639, 0.041450}, // minor, bass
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
