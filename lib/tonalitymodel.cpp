#include <tonvera/harmonickeyestimator.h>

// Written by tools/train-tonality-model (its header says how the gate and
// the calibration are learned); remade with:
//   tools/train-tonality-model --emit lib/tonalitymodel.cpp
// Learned from 3206 tonal and 126 keyless parts: 600 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds.
// Features: tuning concentration; pitch-class entropy; frames with peaks; peak strength; key log-odds; semitone entropy; continuity.

namespace Tonvera {

namespace {

constexpr TonalityModel MODEL = {
    // The pitch gate, then the centre gate: mean, scale, weights, bias.
    {{0.597238407516139, 0.0, 0.0, 1.9273980677110967, 0.0, 0.0, 0.7210552439920397},
     {0.13800376865100755, 1.0, 1.0, 0.2545268307169618, 1.0, 1.0, 0.09448731881388582},
     {0.6711391383122334, 0.0, 0.0, 1.3449534254944717, 0.0, 0.0, 0.7537596462838403},
     5.383261163512206},
    {{0.0, 0.9313837268839219, 0.0, 0.0, 1.2032178062051857, 0.0, 0.0},
     {1.0, 0.03707905919239648, 1.0, 1.0, 1.4764786699181451, 1.0, 1.0},
     {0.0, -3.3771788480273224, 0.0, 0.0, 0.7619442754697847, 0.0, 0.0},
     5.811258311517667},
    1.6196525895252025, 0.12324108566741895,
    0.8700713362921839, 0.430398127041337,
    0.91,
    -80.0,
    3206,
    126,
    "2b0e4a493a0d364ecf8840cf165e60324c41b73e0439b67578223b0b302c9a60",
    "600 training renders and their 30 s segments, 300 excerpts mixed with drums and noise, 67 keyless sounds of 10 kinds",
    0.01,
};

} // namespace

const TonalityModel& tonalityModel() { return MODEL; }

} // namespace Tonvera
