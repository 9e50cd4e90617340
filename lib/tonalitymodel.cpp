#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-tonality-model (its header says how the gate and
// the calibration are learned); remade with:
//   tools/train-tonality-model --emit lib/tonalitymodel.cpp
// Learned from 22669 tonal and 126 keyless parts: 4489 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds.
// Features: tuning concentration; pitch-class entropy; frames with peaks; peak strength; key log-odds; semitone entropy; continuity.

namespace Tonvera {

namespace {

constexpr TonalityModel MODEL = {
    // The pitch gate, then the centre gate: mean, scale, weights, bias.
    {{0.6814485299360888, 0.0, 0.0, 2.095597196192544, 0.0, 0.8802136379101864, 0.7642674804312394},
     {0.1195787970836462, 1.0, 1.0, 0.25248207611366186, 1.0, 0.029585135024223743, 0.06304044987597865},
     {1.2454827931807888, 0.0, 0.0, 0.31553528956582505, 0.0, 0.6217135222274344, 0.695670344379992},
     7.477784923732297},
    {{0.0, 0.9198963880822194, 0.0, 0.0, 1.0696394200714932, 0.0, 0.0},
     {1.0, 0.04076823146321183, 1.0, 1.0, 1.4301004986945767, 1.0, 1.0},
     {0.0, -3.2636700230755014, 0.0, 0.0, 0.9488079065421705, 0.0, 0.0},
     6.004365301738513},
    1.3524570451078837, 0.2996928989298589,
    0.898937740625795, 0.6945699341906368,
    0.93,
    -80.0,
    22669,
    126,
    "205c140084cef7b844da4bf3318947f766792fe2cb364a27c337b2b6f8765b67",
    "4489 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
