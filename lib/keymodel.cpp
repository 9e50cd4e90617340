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
  return p;
}

constexpr HarmonicModel MODEL = {
    trainedSettings(),
    {{{
        {1.710401, -0.684810, 0.142436, -1.609599, 1.242719, 0.194950, -0.621505, 1.217374, -0.775512, -0.156642, -1.703324, 1.043512}, // major, all
        {1.105586, -0.619354, 0.185270, -1.131294, 0.781612, 0.669645, -0.932804, 1.421118, -0.730575, -0.242286, -0.565474, 0.058555}, // major, bass
        {1.308307, -0.511794, 0.568184, -1.549924, 1.314770, 0.510377, -0.442242, 1.040912, -0.249524, -0.089828, -2.366478, 0.467240}, // major, opening all
        {1.254405, -0.382895, -0.089970, -1.372117, 0.794190, 0.827100, -0.780827, 0.749584, -0.664964, 0.464557, -0.679367, -0.119696}, // major, opening bass
        {1.457946, -0.691223, 0.178476, -0.658304, 1.613573, -0.568465, -0.356758, 0.200165, -0.222894, -0.816809, -0.235785, 0.100077}, // major, closing all
        {2.160821, -0.211611, -1.220645, -0.527414, 0.512112, -0.089843, -0.535318, 1.190251, -0.406308, -0.199658, -0.154004, -0.518383}, // major, closing bass
        {1.582012, -1.348264, 0.369985, 1.062289, -1.208903, 0.071206, -0.271133, 1.972125, -0.039618, -1.322970, -0.217308, -0.649421}, // minor, all
        {1.577174, -0.921803, -0.190132, 0.533612, -0.858353, 0.634885, -0.722397, 1.756057, 0.678431, -1.667326, -0.664649, -0.155499}, // minor, bass
        {1.470609, -1.107979, -0.096281, 1.171371, -1.261250, -0.168397, -0.037403, 1.853658, -0.531275, -0.919500, -0.153717, -0.219835}, // minor, opening all
        {1.268470, -0.873996, 0.004519, 0.771456, -0.877946, 0.635303, -0.477701, 0.732986, 0.367025, -1.291512, -0.339439, 0.080834}, // minor, opening bass
        {1.680710, -0.679040, 0.117447, 0.050797, 0.641434, -0.341377, -0.395347, 0.627470, -0.632246, -0.568195, -0.091613, -0.410039}, // minor, closing all
        {2.104852, -0.186748, -0.390103, 0.162737, 0.361222, -0.068324, -0.547897, 0.867536, -0.320600, -0.653345, -0.886167, -0.443163}, // minor, closing bass
    }}},
    {{{
        {2.798871, -1.221008, 0.850171, -2.035431, 1.593495, 0.250338, -0.170035, 1.697178, -0.717999, -0.386364, -3.221499, 0.562283}, // major, all
        {2.300233, -0.773136, 0.456768, -0.759853, 0.806057, 0.046543, -1.879125, 1.470155, -0.028200, -0.392465, -1.177618, -0.069360}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.720499, -1.851602, 0.784520, 0.874691, -0.925799, -0.997355, 0.365915, 2.277801, 0.020528, -1.827814, -0.831141, -0.610242}, // minor, all
        {2.338802, -2.124015, -0.097783, 0.747431, -0.797399, 0.958637, -0.343524, 1.852253, 0.883580, -2.363601, -0.911421, -0.142960}, // minor, bass
        {}, // minor, opening all: unused
        {}, // minor, opening bass: unused
        {}, // minor, closing all: unused
        {}, // minor, closing bass: unused
    }}},
    {917, "21ee927999a98c2f7f1bec59b065a438457fbdc737a1259f69f9261405d4617a", 5689,
     "render.sh, soundfont fluidr3, 44100 Hz mono float32; render-timbres, timgm6mb, 26460 Hz mono float32, 550 of 717 varied; render-timbres, opl3, 26460 Hz mono float32, 528 of 707 varied; render-timbres, freepats, 26460 Hz mono float32, 540 of 713 varied; render-timbres, fluidr3mono, 26460 Hz mono float32, 569 of 733 varied; render-timbres, csound, 26460 Hz mono float32, 562 of 704 varied; render-timbres, fluidr3, 26460 Hz mono float32, 300 of 315 varied; mix-music of render.sh's soundfont fluidr3, drums-3, drums-9, 44100 Hz mono float32", 0.001, 600, 5.0, 30.0},
};

// Weights learned under other settings would be applied silently: a changed
// default needs a model learned under it.
static_assert(MODEL.settings == HarmonicParameters(),
              "The key model was learned under other harmonic settings: remake it with tools/train-key-model");

} // namespace

const HarmonicModel& harmonicModel() { return MODEL; }
const KeyModel& streamKeyModel() { return MODEL.stream; }
const KeyModel& segmentKeyModel() { return MODEL.segment; }

} // namespace Tonvera
