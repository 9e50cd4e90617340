"""The Vamp plugin in real hosts: vamp-simple-host (the plugin's preferred
block size, default parameters) and the tests' own host (any block and step
size, parameters set), on WAV files in known keys written here. Key names
come from the package's table, built on the same library."""
import math
import os
import struct
import subprocess
import wave

import numpy as np
import pytest

import tonvera

SIMPLE_HOST = os.environ.get("VAMP_SIMPLE_HOST", "vamp-simple-host")
HOST = os.environ["TONVERA_VAMP_HOST"]
PLUGIN = os.path.join(os.environ["VAMP_PATH"], "tonvera.so")

# MIDI tonics of the keys the fixtures are in.
F_SHARP, D_FLAT, C_SHARP, A = 66, 61, 61, 57


def key_number(tonic, minor):
    """Key 2r + m has its tonic r + 9 semitones above C."""
    return 2 * ((tonic - 9) % 12) + (1 if minor else 0)


def cadence(tonic, minor, rate, seconds):
    """I-IV-V-I in a key, a few harmonics per note, as a float64 array."""
    third = 3 if minor else 4
    chords = [[tonic, tonic + third, tonic + 7, tonic - 12],
              [tonic + 5, tonic + 5 + third, tonic + 12, tonic - 7],
              [tonic + 7, tonic + 11, tonic + 14, tonic - 5],
              [tonic, tonic + third, tonic + 7, tonic - 12]]
    part = int(rate * seconds) // 4
    t = np.arange(part) / rate
    out = []
    for notes in chords:
        chord = np.zeros(part)
        for note in notes:
            f = 440.0 * 2 ** ((note - 69) / 12)
            for h in range(1, 5):
                if f * h < rate / 2:
                    chord += 0.08 / h * np.sin(2 * math.pi * f * h * t)
        out.append(chord)
    return np.concatenate(out)


def piece(tonic, minor, rate, seconds=20, channels=1):
    mono = np.concatenate([cadence(tonic, minor, rate, 4)] * (seconds // 4))
    if channels == 1:
        return mono
    # Each channel its own level, so a mixing fault shows.
    return np.stack([mono * (1.0 - 0.3 * c) for c in range(channels)], axis=1)


def write_wav(path, samples, rate):
    """16-bit PCM, (n,) or (n, channels)."""
    data = np.asarray(samples)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1 if data.ndim == 1 else data.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(data * 32767), -32768, 32767).astype("<i2").tobytes())
    return str(path)


def write_float_wav(path, samples, rate):
    """Mono IEEE float WAV: the one format that carries NaN and infinity."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 1, rate,
                         rate * 4, 4, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    return str(path)


def simple_host(target, path):
    return subprocess.run([SIMPLE_HOST, "tonvera:" + target, str(path)], capture_output=True, text=True)


def features(target, path):
    run = simple_host(target, path)
    assert run.returncode == 0, run.stderr
    return run.stdout


def host(path, plugin, output, block, step, *settings):
    return subprocess.run([HOST, str(path), plugin, output, str(block), str(step), *settings],
                          capture_output=True, text=True)


def parse(lines):
    """(start, duration, values, label) per feature line: ' 0.0, 20.0: 19 0.97 F sharp minor'."""
    parsed = []
    for line in lines.splitlines():
        times, _, rest = line.partition(":")
        start, _, duration = times.partition(",")
        fields = rest.split(" ")[1:]
        values = []
        while fields and fields[0] and (fields[0][0].isdigit() or fields[0][0] == "-"):
            values.append(float(fields.pop(0)))
        parsed.append((float(start), float(duration) if duration else None, values, " ".join(fields)))
    return parsed


def test_the_library_lists_three_plugins_and_exports_only_the_entry_point():
    ids = subprocess.run([SIMPLE_HOST, "--list-outputs"], capture_output=True, text=True, check=True).stdout
    assert sorted(line for line in ids.splitlines() if line.startswith("vamp:tonvera:")) == [
        "vamp:tonvera:key:key", "vamp:tonvera:key:scores", "vamp:tonvera:keygram:keygram",
        "vamp:tonvera:keytrack:keys"]
    symbols = subprocess.run(["nm", "-D", "--defined-only", PLUGIN], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["vampGetPluginDescriptor"]
    needed = subprocess.run(["objdump", "-p", PLUGIN], capture_output=True, text=True, check=True).stdout
    for library in ("libtonvera", "libavformat", "libavcodec", "libtag", "libvamp-sdk"):
        assert library not in needed


@pytest.mark.parametrize("tonic,minor,rate,channels", [
    (F_SHARP, True, 44100, 1),
    (D_FLAT, False, 48000, 2),
    (C_SHARP, True, 22050, 1),
    (A, True, 8000, 1),       # the lowest rate the front-end rules accept
    (F_SHARP, True, 11025, 6),
])
def test_the_key_of_files_in_known_keys(tmp_path, tonic, minor, rate, channels):
    path = write_wav(tmp_path / "piece.wav", piece(tonic, minor, rate, channels=channels), rate)
    key = key_number(tonic, minor)
    [(start, duration, values, label)] = parse(features("key:key", path))
    assert (start, duration) == (0.0, 20.0)
    assert values[0] == key
    assert label == tonvera.KEYS[key].name
    # The same numbers as the package reading the same file.
    expected = tonvera.analyse_file(path)
    assert values[1] == pytest.approx(expected.confidence, rel=1e-5)
    [(_, _, scores, _)] = parse(features("key:scores", path))
    assert scores == pytest.approx(expected.scores, rel=1e-5, abs=1e-12)
    # The key over time: the regions where the key changes, one here.
    [(start, duration, values, label)] = parse(features("keytrack:keys", path))
    [region] = expected.regions
    assert (start, duration, values[0], label) == (0.0, 20.0, region.key, region.name)
    assert values[1] == pytest.approx(region.confidence, rel=1e-5)


def test_the_names_the_plugin_gives_are_the_tables():
    # F sharp minor and D flat major keep these short forms whichever way the
    # other keys are spelt.
    assert tonvera.KEYS[key_number(F_SHARP, True)].short == "F#m"
    assert tonvera.KEYS[key_number(D_FLAT, False)].short == "Db"


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recordings")
    # A piece that changes key every 5 s, so segments differ.
    changing = np.concatenate([cadence(F_SHARP, True, 22050, 5), cadence(D_FLAT, False, 22050, 5),
                               cadence(A, True, 22050, 5), cadence(C_SHARP, True, 22050, 5.5)])
    return {
        "changing": write_wav(folder / "changing.wav", changing, 22050),
        "stereo": write_wav(folder / "stereo.wav", piece(D_FLAT, False, 44100, seconds=12, channels=2), 44100),
        "low": write_wav(folder / "low.wav", piece(A, True, 8000, seconds=8), 8000),
    }


TARGETS = [("key", "key"), ("key", "scores"), ("keytrack", "keys"), ("keygram", "keygram")]


@pytest.mark.parametrize("recording", ["changing", "stereo"])
@pytest.mark.parametrize("block,step", [(7, 7), (1000, 1000), (4096, 1000), (65536, 65536), (1 << 20, 1 << 20)])
def test_any_block_and_step_size_gives_the_simple_hosts_features(recordings, recording, block, step):
    path = recordings[recording]
    for plugin, output in TARGETS:
        expected = features(f"{plugin}:{output}", path)
        assert expected
        run = host(path, plugin, output, block, step)
        assert run.returncode == 0, run.stderr
        assert run.stdout == expected, (plugin, output)


def test_blocks_of_one_frame(recordings):
    path = recordings["low"]
    for plugin, output in TARGETS:
        run = host(path, plugin, output, 1, 1)
        assert run.returncode == 0, run.stderr
        assert run.stdout == features(f"{plugin}:{output}", path)


@pytest.mark.parametrize("method", ["harmonic", "classic"])
def test_segments_and_keygram_follow_the_parameters(recordings, method):
    path = recordings["changing"]
    settings = ["segment=5", "method=" + ("1" if method == "classic" else "0")]
    expected = tonvera.analyse_file(path, segment=5, method=method)
    track = parse(host(path, "keytrack", "keys", 1024, 1024, *settings).stdout)
    if method == "harmonic":
        # The key regions, whatever the segments.
        assert [start for start, _, _, _ in track] == pytest.approx([r.start for r in expected.regions], abs=1e-6)
        assert [duration for _, duration, _, _ in track] == pytest.approx([r.end - r.start for r in expected.regions],
                                                                          abs=1e-6)
        assert [(values[0], label) for _, _, values, label in track] == [(r.key, r.name) for r in expected.regions]
        assert [values[1] for _, _, values, _ in track] == pytest.approx([r.confidence for r in expected.regions],
                                                                         rel=1e-5, abs=1e-9)
    else:
        # No regions: one per segment. The last 5.5 s leave half a second: it
        # only joins the whole.
        assert [(start, duration) for start, duration, _, _ in track] == [(0.0, 5.0), (5.0, 5.0), (10.0, 5.0),
                                                                          (15.0, 5.0)]
        assert [values[0] for _, _, values, _ in track] == [s.key for s in expected.segments]
        assert [label for _, _, _, label in track] == [s.name for s in expected.segments]
        assert [values[1] for _, _, values, _ in track] == pytest.approx([s.confidence for s in expected.segments],
                                                                         rel=1e-5, abs=1e-9)
    gram = parse(host(path, "keygram", "keygram", 1024, 1024, *settings).stdout)
    assert [start for start, _, _, _ in gram] == [0.0, 5.0, 10.0, 15.0]
    for (_, _, scores, _), segment in zip(gram, expected.segments):
        assert scores == pytest.approx(segment.scores, rel=1e-5, abs=1e-12)


@pytest.mark.parametrize("setting", ["segment=2.9", "segment=60.5", "segment=nan", "method=2", "method=0.5"])
def test_a_parameter_out_of_range_leaves_the_default(recordings, setting):
    path = recordings["changing"]
    assert host(path, "keytrack", "keys", 1024, 1024, setting).stdout == features("keytrack:keys", path)


def test_trailing_and_padded_silence_is_not_part_of_the_input(tmp_path):
    rate = 16000
    sound = piece(F_SHARP, True, rate, seconds=8)
    plain = write_wav(tmp_path / "plain.wav", sound, rate)
    tail = write_wav(tmp_path / "tail.wav", np.concatenate([sound, np.zeros(5 * rate)]), rate)
    # Silence before and inside the sound counts.
    lead = write_wav(tmp_path / "lead.wav", np.concatenate([np.zeros(rate), sound]), rate)
    assert features("key:key", tail) == features("key:key", plain)
    [(start, duration, _, _)] = parse(features("key:key", lead))
    assert (start, duration) == (0.0, 9.0)


def test_silence_has_no_key(tmp_path):
    path = write_wav(tmp_path / "silence.wav", np.zeros(4 * 8000), 8000)
    assert features("key:key", path) == f" 0.000000000, 0.000000000: 24 0 {tonvera.KEYS[24].name}\n"
    assert features("keytrack:keys", path) == ""


def test_samples_that_are_not_finite_count_as_silence(tmp_path):
    rate = 16000
    sound = piece(D_FLAT, False, rate, seconds=8).astype(np.float32)
    broken, zeroed = sound.copy(), sound.copy()
    broken[rate:rate + 100] = np.nan
    broken[2 * rate:2 * rate + 3] = [np.inf, -np.inf, np.nan]
    zeroed[rate:rate + 100] = 0
    zeroed[2 * rate:2 * rate + 3] = 0
    for target in ("key:key", "key:scores"):
        assert features(target, write_float_wav(str(tmp_path / "broken.wav"), broken, rate)) == \
            features(target, write_float_wav(str(tmp_path / "zeroed.wav"), zeroed, rate))


@pytest.mark.parametrize("rate", [4000, 7999])
def test_a_rate_below_the_rules_is_refused_through_the_api(tmp_path, rate):
    path = write_wav(tmp_path / "low.wav", piece(A, True, rate, seconds=8), rate)
    for plugin, output in TARGETS:
        run = simple_host(f"{plugin}:{output}", path)
        assert run.returncode == 1
        assert "ERROR: Plugin initialise (channels = 1, stepSize = 1024, blockSize = 1024) failed." in run.stderr
        assert run.stdout == ""


@pytest.mark.parametrize("block,step", [(1024, 2048), (1024, 0), (0, 0)])
def test_a_step_that_would_skip_audio_is_refused(recordings, block, step):
    run = host(recordings["low"], "key", "key", block, step)
    assert (run.returncode, run.stdout) == (3, "initialise refused\n")
