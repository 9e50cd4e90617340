#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-tonality-model (its header says how the gate and
// the calibration are learned); remade with:
//   tools/train-tonality-model --emit lib/tonalitymodel.cpp
// Learned from 3206 tonal and 122 keyless parts: 600 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 65 keyless sounds of 10 kinds.
// Features: tuning concentration; pitch-class entropy; frames with peaks; peak strength; key log-odds; semitone entropy.

namespace Tonvera {

namespace {

constexpr TonalityModel MODEL = {
    // The pitch gate, then the centre gate: mean, scale, weights, bias.
    {{0.5975737485415453, 0.0, 0.9814723959580297, 1.9281850825573748, 0.0, 0.8785629139112325},
     {0.1373266696924117, 1.0, 0.06383759118516018, 0.2536594902467817, 1.0, 0.0380013764682681},
     {1.6644938735325494, 0.0, 0.3842991918794222, 1.2213041529389372, 0.0, 0.5207397500554383},
     7.098921264141838},
    {{0.0, 0.9313837268839221, 0.0, 0.0, 1.2032178062051864, 0.0},
     {1.0, 0.037079059192396534, 1.0, 1.0, 1.4764786699181456, 1.0},
     {0.0, -3.377178848027324, 0.0, 0.0, 0.7619442754697854, 0.0},
     6.033300813487528},
    1.6196525895252025, 0.12324108566741895,
    0.8700713362921839, 0.430398127041337,
    0.91,
    -80.0,
    3206,
    122,
    "95c605634acc78615e22dbf5da881b8acde4207a956c1114dc01005237f9f2ce",
    "600 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 65 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
