#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-key-model (its header says how the model is learned
// and checked); remade with: tools/train-key-model --emit lib/keymodel.cpp
// Learned from 600 training pieces (600 renders). Weights turned to the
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
        {1.328434, -0.438672, 0.030560, -1.764689, 1.379879, 0.157237, -0.288708, 0.812286, -0.809772, 0.184867, -1.351006, 0.759583}, // major, all
        {0.734519, -0.528929, -0.014194, -1.026027, 0.726526, 0.457370, -0.402264, 1.080269, -0.651022, 0.022648, -0.493142, 0.094247}, // major, bass
        {0.936067, -0.154040, 0.432054, -1.814388, 1.449443, 0.573217, -0.297959, 0.689877, -0.287786, -0.193487, -1.900994, 0.567998}, // major, opening all
        {0.773048, -0.324987, -0.388581, -1.300821, 0.969496, 0.782106, -0.494248, 0.733902, -0.396818, 0.371238, -0.579912, -0.144422}, // major, opening bass
        {2.190876, -1.002741, -0.053554, -1.045501, 2.009985, -0.770930, -0.156009, 0.830459, -0.369659, -1.332864, -0.614968, 0.314907}, // major, closing all
        {2.600646, -0.314158, -1.669774, -0.211774, 0.331583, -0.047942, -0.407391, 1.327027, -0.330904, -0.506191, -0.375731, -0.395391}, // major, closing bass
        {1.213484, -1.176608, 0.416228, 0.939112, -1.234048, 0.266611, 0.163404, 1.334303, 0.024016, -1.249838, -0.019255, -0.677409}, // minor, all
        {1.103043, -0.484321, -0.238378, 0.470669, -0.777616, 0.470122, -0.543511, 1.168872, 0.678713, -1.319143, -0.456210, -0.072240}, // minor, bass
        {1.487017, -1.235417, -0.312711, 1.024748, -1.172291, 0.123381, 0.339348, 1.498974, -0.687893, -0.889141, 0.047571, -0.223585}, // minor, opening all
        {1.547601, -0.636485, -0.067723, 0.736473, -0.868873, 0.159761, -0.200781, 0.590585, 0.239374, -1.118632, -0.419139, 0.037839}, // minor, opening bass
        {1.965451, -0.787628, -0.794460, 0.232098, 0.640336, -0.564711, 0.078480, 1.979899, -0.831074, -1.101115, -0.341866, -0.475411}, // minor, closing all
        {2.412736, -0.509304, -0.758669, -0.088943, 0.818970, 0.025519, -0.482160, 1.181733, -0.503431, -0.486437, -1.274291, -0.335723}, // minor, closing bass
    }}},
    {{{
        {3.279990, -1.215191, 0.934642, -2.324263, 1.691030, 0.377136, 0.213317, 1.775525, -1.345427, -0.051392, -3.409128, 0.073761}, // major, all
        {1.836127, -0.587494, 0.146431, -0.845639, 0.896625, -0.376286, -1.475783, 1.487636, 0.391631, -0.581102, -1.211899, 0.319752}, // major, bass
        {}, // major, opening all: unused
        {}, // major, opening bass: unused
        {}, // major, closing all: unused
        {}, // major, closing bass: unused
        {2.940369, -2.150108, 0.575379, 1.183010, -1.282891, -0.956419, 0.352604, 2.567429, 0.287248, -1.874481, -0.707192, -0.934948}, // minor, all
        {2.067236, -1.928883, 0.186952, 0.094540, -0.503319, 0.662732, -0.069655, 2.030629, 0.409192, -1.919507, -1.097983, 0.068066}, // minor, bass
        {}, // minor, opening all: unused
        {}, // minor, opening bass: unused
        {}, // minor, closing all: unused
        {}, // minor, closing bass: unused
    }}},
    {600, "7cc87e3211f12d64fcb9d05fe3cbb9e84e16e61f99f160cb20a591d8d2d4d4a7", 600,
     "render.sh, soundfont fluidr3, 44100 Hz mono float32", 0.001, 600, 5.0, 30.0},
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
