#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-key-model (its header says how the model is learned
// and checked); remade with: tools/train-key-model --emit lib/keymodel.cpp
// Learned from 917 training pieces (5689 renders). Weights turned to the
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
        {1.548896, -0.802791, 0.111028, -1.398653, 0.994964, 0.528329, -0.613812, 0.998695, -0.706107, -0.198877, -1.399120, 0.937448}, // major, all
        {1.180976, -0.826687, 0.052056, -1.306079, 0.566895, 0.523772, -1.081030, 1.444593, -0.775908, -0.015317, -0.211039, 0.447770}, // major, bass
        {1.123061, -0.747324, 0.368823, -1.430261, 1.310052, 0.770411, -0.413759, 0.892964, -0.180380, -0.291346, -1.782500, 0.380259}, // major, opening all
        {1.293818, -0.490822, -0.162293, -1.751821, 0.949772, 0.558465, -0.632978, 0.573090, -0.786785, 0.328849, -0.073507, 0.194212}, // major, opening bass
        {1.612797, -0.848928, -0.169008, -0.597498, 1.818706, -0.566150, -0.335819, 0.495432, 0.047709, -1.146012, -0.496131, 0.184903}, // major, closing all
        {2.330859, -0.502947, -1.358029, -0.502160, 0.975039, 0.095819, -0.693148, 1.302743, -0.580906, -0.452203, -0.176976, -0.438089}, // major, closing bass
        {1.673396, -1.380703, 0.374718, 0.855884, -0.894937, 0.138835, -0.378328, 1.658902, 0.002852, -1.288984, -0.353965, -0.407670}, // minor, all
        {1.763589, -0.530557, -0.051322, 0.327551, -0.647595, 0.415111, -0.936152, 1.454296, 0.896545, -1.820844, -0.802266, -0.068355}, // minor, bass
        {1.488088, -1.222382, -0.144119, 1.090287, -0.946119, -0.161512, -0.240646, 1.775259, -0.634770, -0.620725, -0.269397, -0.113964}, // minor, opening all
        {1.361676, -0.762371, -0.003551, 1.029382, -0.694051, 0.403838, -0.978898, 0.763899, 0.556127, -1.197679, -0.549683, 0.071314}, // minor, opening bass
        {1.695953, -0.864322, 0.015754, -0.016961, 0.642402, 0.033659, -0.433292, 0.998804, -0.633055, -0.916453, -0.062461, -0.460027}, // minor, closing all
        {2.265429, -0.394676, -0.390931, 0.150858, 0.676520, 0.101139, -0.729565, 1.115924, -0.223986, -0.937881, -1.113755, -0.519075}, // minor, closing bass
    }}},
    {{{
        {2.819698, -1.627138, 0.560379, -1.761693, 1.310193, 0.664294, 0.279944, 1.542925, -0.713037, -0.768293, -2.707499, 0.400229}, // major, all
        {2.623948, -1.036151, 0.349576, -1.725450, 0.890768, 0.037507, -1.609067, 1.563937, -0.436012, -0.457853, -0.484226, 0.283024}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.931378, -2.084604, 0.659206, 0.719044, -0.675657, -1.066086, 0.125407, 2.032413, 0.038793, -1.504515, -0.581227, -0.594152}, // minor, all
        {2.428999, -1.603319, 0.056434, 0.556979, -0.562704, 0.922123, -1.166677, 2.087363, 1.047165, -2.473743, -1.303951, 0.011330}, // minor, bass
        {}, // minor, opening all: unused
        {}, // minor, opening bass: unused
        {}, // minor, closing all: unused
        {}, // minor, closing bass: unused
    }}},
    {917, "21ee927999a98c2f7f1bec59b065a438457fbdc737a1259f69f9261405d4617a", 5689,
     "render.sh, soundfont fluidr3, 44100 Hz mono float32; render-timbres, timgm6mb, 26460 Hz mono float32, 561 of 717 varied; render-timbres, opl3, 26460 Hz mono float32, 528 of 707 varied; render-timbres, freepats, 26460 Hz mono float32, 547 of 713 varied; render-timbres, fluidr3mono, 26460 Hz mono float32, 550 of 733 varied; render-timbres, csound, 26460 Hz mono float32, 524 of 704 varied; render-timbres, fluidr3, 26460 Hz mono float32, 297 of 315 varied; mix-music of render.sh's soundfont fluidr3, drums-3, drums-9, 44100 Hz mono float32", 0.001, 600, 5.0, 30.0},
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
