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
        {1.791427, -0.648184, 0.141233, -1.573492, 1.182717, 0.122705, -0.761676, 1.261865, -0.795862, -0.031111, -1.542443, 0.852822}, // major, all
        {1.114275, -0.580372, 0.097290, -1.247633, 0.773283, 0.584511, -0.833680, 1.409209, -0.761041, -0.076541, -0.566203, 0.086901}, // major, bass
        {1.174839, -0.554022, 0.571020, -1.511332, 1.399443, 0.577057, -0.607112, 0.938800, -0.388007, -0.044883, -2.005629, 0.449826}, // major, opening all
        {1.240058, -0.287487, -0.022250, -1.380562, 0.878804, 0.638585, -0.693077, 0.646917, -0.728022, 0.479876, -0.706718, -0.066124}, // major, opening bass
        {1.539580, -0.666664, -0.018426, -0.478030, 1.728981, -0.551523, -0.380069, 0.367582, -0.112410, -0.920141, -0.612958, 0.104079}, // major, closing all
        {2.172385, -0.106937, -1.299444, -0.374962, 0.470494, -0.124678, -0.528731, 1.176076, -0.226418, -0.190449, -0.486584, -0.480751}, // major, closing bass
        {1.638532, -1.299678, 0.422015, 0.971387, -1.167633, 0.290295, -0.223404, 1.772341, -0.013213, -1.439122, -0.397958, -0.553562}, // minor, all
        {1.685169, -0.788606, -0.232040, 0.469024, -0.822484, 0.633381, -0.738148, 1.654218, 0.735529, -1.764843, -0.703944, -0.127255}, // minor, bass
        {1.466168, -1.236759, -0.175774, 1.208747, -1.154435, -0.174642, -0.047722, 1.853993, -0.586397, -0.753594, -0.157399, -0.242188}, // minor, opening all
        {1.153379, -0.732928, -0.000720, 0.933122, -0.967199, 0.483110, -0.470466, 0.772225, 0.338228, -1.282135, -0.305999, 0.079381}, // minor, opening bass
        {1.543515, -0.729448, -0.050802, 0.116720, 0.622927, -0.121498, -0.305054, 0.839685, -0.527143, -0.858761, -0.081519, -0.448622}, // minor, closing all
        {2.124426, -0.322998, -0.485381, 0.120193, 0.592176, -0.118713, -0.602596, 1.003975, -0.390652, -0.813788, -0.857531, -0.249112}, // minor, closing bass
    }}},
    {{{
        {2.784760, -1.337340, 0.909067, -1.950905, 1.510673, 0.362205, -0.216192, 1.668303, -0.839310, -0.214738, -3.137475, 0.460950}, // major, all
        {2.240842, -0.623784, 0.412894, -0.869035, 0.890205, -0.052927, -1.932528, 1.451722, 0.119962, -0.395936, -1.246186, 0.004771}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.761809, -1.969297, 0.762917, 0.911691, -1.094285, -0.803593, 0.466000, 2.158485, 0.046365, -1.826794, -0.813483, -0.599816}, // minor, all
        {2.292432, -2.041208, -0.120399, 0.768785, -0.618586, 0.861973, -0.316917, 1.934756, 0.790209, -2.318675, -1.011694, -0.220676}, // minor, bass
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

} // namespace

const HarmonicModel& harmonicModel() { return MODEL; }
const KeyModel& streamKeyModel() { return MODEL.stream; }
const KeyModel& segmentKeyModel() { return MODEL.segment; }

} // namespace Tonvera
