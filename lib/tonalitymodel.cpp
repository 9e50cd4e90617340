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
    {{0.6835324699253776, 0.0, 0.0, 2.1395688085717004, 0.0, 0.8816116214027142, 0.7722686469528055},
     {0.1173955652097715, 1.0, 1.0, 0.2748013099077332, 1.0, 0.02909692959267014, 0.06590941857473256},
     {1.2453556633358953, 0.0, 0.0, 0.3019765907139869, 0.0, 0.6145715577580217, 0.7164592254022794},
     7.579757175015068},
    {{0.0, 0.9219305675602971, 0.0, 0.0, 1.073824670811502, 0.0, 0.0},
     {1.0, 0.04027329165822282, 1.0, 1.0, 1.4299381791454508, 1.0, 1.0},
     {0.0, -3.2691325319533444, 0.0, 0.0, 0.9510156548010682, 0.0, 0.0},
     5.917707161512677},
    1.4005410297500123, 0.21342780340663875,
    0.9003423705114925, 0.6882002889668271,
    0.94,
    -80.0,
    26033,
    126,
    "b189ffe13bdbde126c1e3a4cbf1e5136419f6f370e2029f1593ce12556d1d39c",
    "5190 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
