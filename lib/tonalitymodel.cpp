#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-tonality-model (its header says how the gate and
// the calibration are learned); remade with:
//   tools/train-tonality-model --emit lib/tonalitymodel.cpp
// Learned from 26033 tonal and 126 keyless parts: 5190 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds.
// Features: tuning concentration; pitch-class entropy; frames with peaks; peak strength; key log-odds; semitone entropy; continuity.

namespace Tonvera {

namespace {

constexpr TonalityModel MODEL = {
    // The pitch gate, then the centre gate: mean, scale, weights, bias.
    {{0.6844166723217125, 0.0, 0.0, 2.143446496737942, 0.0, 0.8819429575437833, 0.7727709967461716},
     {0.11735054134395803, 1.0, 1.0, 0.27747990691862295, 1.0, 0.028742726198808154, 0.06658775424218316},
     {1.2487391401962649, 0.0, 0.0, 0.3011179848706028, 0.0, 0.6069670243177672, 0.7191680355525013},
     7.586086154214493},
    {{0.0, 0.9224351588621881, 0.0, 0.0, 1.0621599360645348, 0.0, 0.0},
     {1.0, 0.03968298825502977, 1.0, 1.0, 1.4057187195792813, 1.0, 1.0},
     {0.0, -3.188111284103927, 0.0, 0.0, 0.9765152116283711, 0.0, 0.0},
     5.8240308109661045},
    1.3141560691197332, 0.4747388389330885,
    0.8991630539620846, 0.6998296537829217,
    0.94,
    -80.0,
    26033,
    126,
    "5c5b80799519a072cb9c385015987203a7a106984f9f3d1250a6be1edd34c899",
    "5190 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
