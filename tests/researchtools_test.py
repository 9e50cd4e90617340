"""The research tools through their real programs: tonvera-harmonic-features
and tools/train-key-model on a tiny training set made here (four chord
pieces in two collections, fake MIDI files standing for their scores).

Environment: TONVERA_HARMONIC_FEATURES (the features tool), TONVERA_TRAINER
(tools/train-key-model), CXX and TONVERA_INCLUDE (to compile an emitted model).
"""
import csv
import json
import os
import re
import subprocess

import numpy as np
import pytest

FEATURES = os.environ.get("TONVERA_HARMONIC_FEATURES", "build/tonvera-harmonic-features")
TRAINER = os.environ.get("TONVERA_TRAINER", "tools/train-key-model")
RATE = 44100


def clean_env(**settings):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TONVERA_HARMONIC_") and not k.startswith("TONVERA_FEATURES_")}
    env.update(settings)
    return env


def chords(tonic, minor, seconds=4.0):
    """I-IV-V-I (i-iv-V-i) with a bass, five decaying harmonics a note, mono float32."""
    third = 3 if minor else 4
    progression = [[0, third, 7, -12], [5, 5 + third, 12, -7], [7, 11, 14, -5], [0, third, 7, -12]]
    part = int(seconds * RATE) // len(progression)
    t = np.arange(part) / RATE
    out = []
    for chord in progression:
        x = np.zeros(part)
        for step in chord:
            f = 440.0 * 2 ** ((tonic + step - 69) / 12)
            for h in range(1, 6):
                x += 0.05 / h * np.exp(-2.0 * t / t[-1]) * np.sin(2 * np.pi * f * h * t)
        out.append(x)
    return np.concatenate(out).astype("<f4")


PIECES = [  # collection, name, tonic (MIDI), minor, key number
    ("one", "c-major", 60, False, 6),
    ("one", "a-minor", 57, True, 1),
    ("two", "g-major", 55, False, 20),
    ("two", "d-minor", 62, True, 11),
]


@pytest.fixture(scope="module")
def training_set(tmp_path_factory):
    root = tmp_path_factory.mktemp("training")
    data, renders = root / "data", root / "renders"
    rows, labels = [], []
    for collection, name, tonic, minor, key in PIECES:
        (data / "midi" / collection).mkdir(parents=True, exist_ok=True)
        (renders / collection).mkdir(parents=True, exist_ok=True)
        midi = f"midi/{collection}/{name}.mid"
        (data / midi).write_bytes(f"score of {name}".encode())
        render = f"{collection}/{name}.fluidr3.{RATE}.f32"
        samples = chords(tonic, minor)
        samples.tofile(renders / render)
        rows.append([render, RATE, len(samples), key, name, collection, midi])
        labels.append([midi, collection, name, name, key, "", ""])
    with open(renders / "manifest.csv", "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["file", "frame_rate", "samples", "key", "key_name", "collection", "midi"])
        w.writerows(rows)
    with open(data / "labels.csv", "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["path", "collection", "title", "key_name", "key", "source", "licence"])
        w.writerows(labels)
    return {"root": root, "data": data, "renders": renders}


def train(training_set, cache, emit, *extra, **settings):
    return subprocess.run(
        [TRAINER, "--features-tool", FEATURES, "--train", str(training_set["renders"]),
         "--data", str(training_set["data"]), "--cache", str(cache), "--emit", str(emit), *extra],
        env=clean_env(**settings), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def compile_errors(source):
    """The compiler's complaints about an emitted model, built against the library's headers."""
    cxx = os.environ.get("CXX", "c++")
    include = os.environ.get("TONVERA_INCLUDE", os.path.join(os.path.dirname(__file__), "..", "lib", "include"))
    done = subprocess.run([cxx, "-std=c++17", "-fsyntax-only", "-I", include, str(source)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def test_the_trainer_emits_the_settings_model_and_pieces_it_used(training_set, tmp_path):
    emitted = tmp_path / "keymodel.cpp"
    done = train(training_set, tmp_path / "cache", emitted)
    assert done.returncode == 0, done.stderr
    text = emitted.read_text()
    assert "// Learned from 4 training pieces (4 renders)." in text
    hashed = subprocess.run([TRAINER, "--hash", "--data", str(training_set["data"])],
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    count, digest = re.fullmatch(r"(\d+) pieces, sha256 ([0-9a-f]{64})\n", hashed).groups()
    assert count == "4"
    assert f'{{4, "{digest}", 4,\n     "render.sh, soundfont fluidr3, 44100 Hz mono float32", 0.001, 600, 5.0, 30.0}}' in text
    for line in ("p.frameSize = 8192;", "p.envelopeOctaves = 0.3333333333333333;", "p.harmonics = 4;",
                 "p.decay = 0.6;"):
        assert line in text
    # Learned under the defaults, the bundle builds against the library.
    status, errors = compile_errors(emitted)
    assert status == 0, errors
    # Weights learned under another value power would read the values wrongly.
    power = "static_assert(KEY_VALUE_POWER == 0.5,"
    assert power in text
    emitted.write_text(text.replace(power, "static_assert(KEY_VALUE_POWER == 1.0,"))
    status, errors = compile_errors(emitted)
    assert status != 0
    assert "The key model was learned under another value power: remake it with tools/train-key-model" in errors


@pytest.mark.parametrize("setting,value,line", [
    ("TONVERA_HARMONIC_HARMONICS", "3", "p.harmonics = 3;"),
    ("TONVERA_HARMONIC_FRAME_STRENGTH", "0", "p.frameStrength = 0.0;"),
])
def test_a_model_learned_under_other_settings_does_not_build(training_set, tmp_path, setting, value, line):
    emitted = tmp_path / "keymodel.cpp"
    done = train(training_set, tmp_path / "cache", emitted, **{setting: value})
    assert done.returncode == 0, done.stderr
    assert line in emitted.read_text()
    status, errors = compile_errors(emitted)
    assert status != 0
    assert "The key model was learned under other harmonic settings: remake it with tools/train-key-model" in errors


def test_features_are_cached_apart_for_each_setting(training_set, tmp_path):
    cache = tmp_path / "cache"
    assert train(training_set, cache, tmp_path / "a.cpp").returncode == 0
    first = sorted(os.listdir(cache))
    assert len(first) == 2  # the whole files' and the segments'
    assert train(training_set, cache, tmp_path / "b.cpp").returncode == 0
    assert sorted(os.listdir(cache)) == first
    assert (tmp_path / "a.cpp").read_text() == (tmp_path / "b.cpp").read_text()
    assert train(training_set, cache, tmp_path / "c.cpp", TONVERA_HARMONIC_DECAY="0.5").returncode == 0
    assert len(os.listdir(cache)) == 4


def test_only_the_shipped_weighting_is_emitted(training_set, tmp_path):
    for settings in ({"TONVERA_HARMONIC_WEIGHTING": "2"}, {"TONVERA_HARMONIC_NORMALISE_FRAMES": "0"}):
        done = train(training_set, tmp_path / "cache", tmp_path / "keymodel.cpp", **settings)
        assert done.returncode == 1
        assert done.stderr == ("train-key-model: --emit needs the shipped peak weighting "
                               "(TONVERA_HARMONIC_WEIGHTING=1, TONVERA_HARMONIC_NORMALISE_FRAMES=1)\n")
        assert not (tmp_path / "keymodel.cpp").exists()
    for option, message in ((["--sound-weight", "fluidr3=2"], "every sound weighing the same (no --sound-weight)"),
                            (["--split", "one"], "every collection whole (no --split)"),
                            (["--compress", "1"], "the library's value power (no --compress)")):
        done = train(training_set, tmp_path / "cache", tmp_path / "keymodel.cpp", *option)
        assert done.returncode == 1
        assert done.stderr == f"train-key-model: --emit needs {message}\n"
        assert not (tmp_path / "keymodel.cpp").exists()


def features_line(path, **settings):
    return subprocess.run([FEATURES, str(RATE), str(path)], env=clean_env(**settings), stdout=subprocess.PIPE,
                          text=True, check=True).stdout


@pytest.mark.parametrize("settings,tool", [
    ({}, {"weighting": 1, "normaliseFrames": 1, "noiseDecibels": None, "segmentSeconds": 0}),
    ({"TONVERA_HARMONIC_WEIGHTING": "0", "TONVERA_FEATURES_NOISE_DB": "20"},
     {"weighting": 0, "normaliseFrames": 1, "noiseDecibels": 20, "segmentSeconds": 0}),
    ({"TONVERA_HARMONIC_NORMALISE_FRAMES": "0", "TONVERA_FEATURES_SEGMENT_SECONDS": "30"},
     {"weighting": 1, "normaliseFrames": 0, "noiseDecibels": None, "segmentSeconds": 30}),
    ({"TONVERA_HARMONIC_FLOOR_FRAMES": "27"},
     {"weighting": 1, "normaliseFrames": 1, "noiseDecibels": None, "segmentSeconds": 0, "floorFrames": 27,
      "floorShare": 1}),
])
def test_the_features_tool_reports_its_settings(settings, tool):
    out = subprocess.run([FEATURES, "--settings"], env=clean_env(**settings), stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    reported = json.loads(out)
    assert reported["tool"] == tool
    assert reported["estimator"]["frameSize"] == 8192 and reported["estimator"]["peakRatio"] == 3


def test_the_research_weightings_move_the_features(training_set):
    path = training_set["renders"] / "one" / "c-major.fluidr3.44100.f32"
    shipped = features_line(path)
    assert features_line(path, TONVERA_HARMONIC_WEIGHTING="1", TONVERA_HARMONIC_NORMALISE_FRAMES="1") == shipped
    values = lambda line: [float(v) for v in line.strip().split(",")[2:74]]
    for settings in ({"TONVERA_HARMONIC_WEIGHTING": "0"}, {"TONVERA_HARMONIC_WEIGHTING": "2"},
                     {"TONVERA_HARMONIC_WEIGHTING": "3"}, {"TONVERA_HARMONIC_NORMALISE_FRAMES": "0"},
                     {"TONVERA_HARMONIC_FLOOR_FRAMES": "8"}, {"TONVERA_HARMONIC_FRAME_STRENGTH": "0"}):
        moved = features_line(path, **settings)
        assert moved.split(",")[0] == str(path)
        assert max(abs(a - b) for a, b in zip(values(moved), values(shipped))) > 1e-4, settings


def test_region_openings_reads_each_part_of_a_medley(tmp_path):
    # Two parts, C major then A minor, each five cadences long: every reading
    # of bench/region-openings names both.
    first = np.concatenate([chords(60, False) for _ in range(5)])
    second = np.concatenate([chords(57, True) for _ in range(5)])
    audio = tmp_path / "m.f32"
    np.concatenate([first, second]).tofile(audio)
    plan = tmp_path / "m.plan"
    plan.write_text(json.dumps({"name": "m", "collection": "one", "frame_rate": RATE,
                                "frames": len(first) + len(second), "changes": [len(first)],
                                "regions": [[0, len(first), 6], [len(first), len(second), 1]]}) + "\n")
    with open(tmp_path / "m.csv", "w") as out:
        subprocess.run([FEATURES, str(RATE), str(audio)], env=clean_env(TONVERA_FEATURES_SEGMENT_SECONDS="3"),
                       stdout=out, check=True)
    script = os.path.join(os.path.dirname(__file__), "..", "bench", "region-openings")
    report = subprocess.run(["/usr/bin/python3", script, str(plan), str(tmp_path)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=True)
    lines = report.stdout.splitlines()
    assert lines[-1] == "2 parts"
    readings = lines[1:-1]
    assert len(readings) == 4
    assert all(" 100.0% | " in line for line in readings), report.stdout
