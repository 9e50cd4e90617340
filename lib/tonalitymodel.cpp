#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-tonality-model (its header says how the gate and
// the calibration are learned); remade with:
//   tools/train-tonality-model --emit lib/tonalitymodel.cpp
// Learned from 22649 tonal and 126 keyless parts: 4489 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds.
// Features: tuning concentration; pitch-class entropy; frames with peaks; peak strength; key log-odds; semitone entropy; continuity.

namespace Tonvera {

namespace {

constexpr TonalityModel MODEL = {
    // The pitch gate, then the centre gate: mean, scale, weights, bias.
    {{0.6786504306800992, 0.0, 0.0, 2.098713308285064, 0.0, 0.881356560146317, 0.7648565985301028},
     {0.1198417163094177, 1.0, 1.0, 0.24963550373265594, 1.0, 0.029171914943681057, 0.06187755296784711},
     {1.1553338760431047, 0.0, 0.0, 0.40179718097288253, 0.0, 0.6156745840769424, 0.6957805857394268},
     8.289172570914076},
    {{0.0, 0.9216582316040955, 0.0, 0.0, 1.120382940583124, 0.0, 0.0},
     {1.0, 0.04022223910072449, 1.0, 1.0, 1.4568122688871579, 1.0, 1.0},
     {0.0, -3.249783851132442, 0.0, 0.0, 1.1279928478516565, 0.0, 0.0},
     6.137294049024811},
    1.2496015606631217, 0.4255298714636769,
    0.9779368086523594, 0.6452674344268091,
    0.94,
    -80.0,
    22649,
    126,
    "2ac45ca2a95c70343acdebcbdbe3e2d38cb4e96870d439216bdeb1cb53c476a9",
    "4489 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
