"""The tonvera package: analysis of arrays and files, its table of keys, its
errors, equality with tonvera-file --json, and threads."""
import json
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tonvera
from conftest import cadence, write_wav


def test_keys_table():
    assert len(tonvera.KEYS) == 25
    assert tonvera.KEYS[6] == tonvera.Key(6, "C major", "8B", "1d", "C")
    assert tonvera.KEYS[1] == tonvera.Key(1, "A minor", "8A", "1m", "Am")
    assert tonvera.KEYS[24].name == "silence"


@pytest.mark.parametrize("method", ["harmonic", "classic"])
def test_a_piece_in_three_keys(method):
    rate = 22050
    piece = np.concatenate([cadence(60, False, rate, 6), cadence(57, True, rate, 6), cadence(63, False, rate, 6)])
    r = tonvera.analyse(piece, rate, segment=6, method=method)
    assert r.method == method
    assert [s.name for s in r.segments] == ["C major", "A minor", "E flat major"]
    assert [s.start for s in r.segments] == [0.0, 6.0, 12.0]
    assert r.scores.shape == (24,)
    assert 0.0 <= r.confidence <= 1.0
    assert r.name == tonvera.KEYS[r.key].name
    assert (r.alphanumeric, r.open_key) == (tonvera.KEYS[r.key].alphanumeric, tonvera.KEYS[r.key].open_key)


def test_default_method_and_a_chord():
    rate = 16000
    t = np.arange(4 * rate) / rate
    chord = sum(np.sin(2 * np.pi * 440 * 2 ** ((n - 69) / 12) * t) for n in (62, 66, 69, 74))
    r = tonvera.analyse(0.1 * chord, rate)
    assert r.method == "harmonic"
    assert r.name == "D major"
    assert abs(r.scores.sum() - 1.0) < 1e-9  # the harmonic method's scores are probabilities


def test_dtypes_and_shapes_give_the_same_result():
    rate = 16000
    mono = cadence(62, False, rate, 5)
    reference = tonvera.analyse(mono.astype(np.float32), rate)
    for samples in (mono, mono.astype(np.float32), mono[:, None], np.asfortranarray(mono[:, None]),
                    np.repeat(mono.astype(np.float32), 2)[::2]):
        r = tonvera.analyse(samples, rate)
        assert (r.key, r.confidence) == (reference.key, reference.confidence)
        assert np.array_equal(r.scores, reference.scores)
    stereo = np.stack([mono, mono], axis=1)
    assert tonvera.analyse(stereo, rate).key == reference.key


@pytest.mark.parametrize("call,message", [
    (lambda: tonvera.analyse(np.zeros(100, dtype=np.int16), 8000), "samples must be float32 or float64, not int16"),
    (lambda: tonvera.analyse(np.zeros((10, 2, 2)), 8000), "samples must have shape (n,) or (n, channels), not (10, 2, 2)"),
    (lambda: tonvera.analyse(np.zeros(0), 8000), "no samples"),
    (lambda: tonvera.analyse(np.array([0.0, np.nan] * 100), 8000), "Cannot set sample to NaN"),
    (lambda: tonvera.analyse(np.array([0.0, np.inf] * 100), 8000), "Cannot set sample to NaN"),
    (lambda: tonvera.analyse(np.zeros(10000), 7999), "Frame rate must be at least 8000 Hz"),
    (lambda: tonvera.analyse(np.zeros(10000), 4000, method="classic"), "Frame rate must be >= 4348 to be analysed"),
    (lambda: tonvera.analyse(np.zeros(10000), 0), "rate must be a positive whole number of frames per second"),
    (lambda: tonvera.analyse(np.zeros(10000), 8000, segment=0), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(10000), 8000, segment=60.5), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(10000), 8000, segment="ten"), "segment must be a number of seconds, not 'ten'"),
    (lambda: tonvera.analyse_file("/nonexistent/x.flac", segment=2.5), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(10000), 8000, method="fast"), "Unknown key method: fast"),
    (lambda: tonvera.analyse_file("/nonexistent/x.flac"), "cannot read: no such file"),
])
def test_errors_carry_the_library_message(call, message):
    with pytest.raises(tonvera.TonveraError) as caught:
        call()
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


def test_files_as_the_file_tool_sees_them(tmp_path, tool):
    paths = [write_wav(tmp_path / f"f{i}.wav", cadence(57 + i, i % 2 == 1, 22050, 7), 22050) for i in range(3)]
    stereo = np.stack([cadence(64, False, 44100, 5), cadence(52, False, 44100, 5)], axis=1)
    paths.append(write_wav(tmp_path / "stereo.wav", 0.5 * stereo, 44100))
    for method in ("harmonic", "classic"):
        printed = subprocess.run([tool, "--json", "--segment", "3", "--method", method, *paths],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
        assert [tonvera.file_json(p, 3, method) for p in paths] == printed
        for path, line in zip(paths, printed):
            expected = json.loads(line)
            r = tonvera.analyse_file(path, segment=3, method=method)
            assert (r.key, r.name, r.alphanumeric, r.open_key, r.method) == (
                expected["key"], expected["name"], expected["alphanumeric"], expected["openKey"], expected["method"])
            assert [s.key for s in r.segments] == [s["key"] for s in expected["segments"]]


def test_a_thread_pool_gives_what_a_loop_gives():
    rate = 16000
    pieces = [cadence(55 + i, i % 2 == 0, rate, 6) for i in range(8)]
    loop = [tonvera.analyse(p, rate, segment=3) for p in pieces]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lambda p: tonvera.analyse(p, rate, segment=3), pieces))
    for a, b in zip(loop, threaded):
        assert (a.key, a.confidence, [s.key for s in a.segments]) == (b.key, b.confidence, [s.key for s in b.segments])
        assert np.array_equal(a.scores, b.scores)


def test_the_csv_table_holds_what_the_json_lines_hold(tmp_path, tool):
    import csv
    import io
    paths = [write_wav(tmp_path / name, cadence(57 + i, i == 1, 22050, 8), 22050)
             for i, name in enumerate(["plain.wav", 'comma, "quoted"\nand a new line.wav'])]
    table = subprocess.run([tool, "--csv", "--segment", "4", *paths], capture_output=True, text=True, check=True).stdout
    rows = list(csv.DictReader(io.StringIO(table, newline="")))
    assert table.startswith("file,key,name,alphanumeric,openKey,short,method,confidence,segments\n")
    assert [row["file"] for row in rows] == paths
    for path, row in zip(paths, rows):
        expected = json.loads(tonvera.file_json(path, 4))
        assert (int(row["key"]), row["name"], row["alphanumeric"], row["openKey"], row["method"]) == (
            expected["key"], expected["name"], expected["alphanumeric"], expected["openKey"], expected["method"])
        assert row["short"] == tonvera.KEYS[expected["key"]].short
        assert float(row["confidence"]) == pytest.approx(expected["confidence"])
        assert row["segments"] == ";".join(f"{s['start']:g} {tonvera.KEYS[s['key']].short}" for s in expected["segments"])
    refused = subprocess.run([tool, "--csv", "--json", paths[0]], capture_output=True, text=True)
    assert refused.returncode == 2
    assert refused.stderr.startswith("tonvera-file: --json and --csv cannot be used together\n")
