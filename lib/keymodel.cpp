#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-key-model (its header says how the model is learned
// and checked); remade with: tools/train-key-model --emit lib/keymodel.cpp
// Learned from 917 training pieces (4489 renders). Weights turned to the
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
        {1.623009, -0.539328, 0.041065, -1.623191, 1.475383, 0.242674, -0.842501, 1.242041, -0.576060, -0.182666, -1.745628, 0.885202}, // major, all
        {1.168290, -0.336633, -0.144387, -1.091373, 0.725432, 0.618404, -0.689584, 1.346434, -0.556997, -0.133703, -0.806295, -0.099587}, // major, bass
        {1.170636, -0.321949, 0.497836, -1.540356, 1.353805, 0.390615, -0.451217, 0.973477, -0.326283, -0.188505, -2.058427, 0.500370}, // major, opening all
        {1.063752, -0.394043, -0.302731, -1.149345, 0.828350, 0.790354, -0.610286, 0.698829, -0.624393, 0.415221, -0.577991, -0.137716}, // major, opening bass
        {1.812900, -0.619356, -0.105442, -0.769016, 1.831704, -0.484289, -0.460775, 0.531138, 0.014970, -0.947651, -0.869917, 0.065734}, // major, closing all
        {2.211385, -0.187647, -0.956514, -0.489089, 0.316007, -0.098597, -0.350545, 1.088377, -0.328176, -0.190175, -0.517900, -0.497125}, // major, closing bass
        {1.684993, -1.268578, 0.218707, 1.108127, -1.306081, 0.054624, -0.085841, 2.071749, -0.211857, -1.480481, -0.237377, -0.547985}, // minor, all
        {1.617547, -0.852907, -0.283540, 0.426713, -0.769513, 0.674213, -0.603466, 1.451851, 0.647769, -1.499786, -0.643162, -0.165718}, // minor, bass
        {1.429086, -0.944882, -0.203970, 1.107290, -1.412974, -0.105541, 0.081041, 1.893699, -0.601208, -0.984814, -0.032747, -0.224981}, // minor, opening all
        {1.231117, -0.720343, -0.142312, 0.681576, -0.820051, 0.619590, -0.339537, 0.770932, 0.312814, -1.141610, -0.397002, -0.055174}, // minor, opening bass
        {1.752757, -0.767928, -0.042717, 0.114478, 0.433087, -0.448852, -0.170355, 1.068376, -0.639573, -0.822300, -0.118826, -0.358146}, // minor, closing all
        {2.017731, -0.240400, -0.236874, 0.034701, 0.372612, -0.135319, -0.447205, 0.688861, -0.328199, -0.473458, -0.800915, -0.451535}, // minor, closing bass
    }}},
    {{{
        {3.092056, -1.146784, 0.910455, -2.058906, 1.571847, 0.382865, -0.350623, 1.840093, -0.811099, -0.546949, -3.366303, 0.483348}, // major, all
        {2.166651, -0.630596, 0.520193, -0.766929, 0.838227, -0.066648, -1.693444, 1.346667, 0.055434, -0.343785, -1.394851, -0.030920}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.848778, -1.989468, 0.729049, 1.014855, -1.016181, -1.010781, 0.666592, 2.454792, 0.039961, -2.082189, -0.921766, -0.733642}, // minor, all
        {2.335480, -2.207973, -0.133734, 0.621209, -0.732991, 0.921494, -0.262859, 1.817630, 0.834575, -2.090854, -0.899860, -0.202117}, // minor, bass
        {}, // minor, opening all: unused
        {}, // minor, opening bass: unused
        {}, // minor, closing all: unused
        {}, // minor, closing bass: unused
    }}},
    {917, "21ee927999a98c2f7f1bec59b065a438457fbdc737a1259f69f9261405d4617a", 4489,
     "render.sh, soundfont fluidr3, 44100 Hz mono float32; render-timbres, timgm6mb, 26460 Hz mono float32, 550 of 717 varied; render-timbres, opl3, 26460 Hz mono float32, 528 of 707 varied; render-timbres, freepats, 26460 Hz mono float32, 540 of 713 varied; render-timbres, fluidr3mono, 26460 Hz mono float32, 569 of 733 varied; render-timbres, csound, 26460 Hz mono float32, 562 of 704 varied; render-timbres, fluidr3, 26460 Hz mono float32, 300 of 315 varied", 0.001, 600, 5.0, 30.0},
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
