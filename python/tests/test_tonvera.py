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


def test_regions_where_the_key_changes(tmp_path, tool):
    # 42 s of D major cadences, 3 s each, then 42 s of F minor ones.
    rate = 16000
    piece = np.concatenate([cadence(62, False, rate, 3)] * 14 + [cadence(65, True, rate, 3)] * 14)
    r = tonvera.analyse(piece, rate)
    assert [(g.key, g.name) for g in r.regions] == [(10, "D major"), (17, "F minor")]
    first, second = r.regions
    assert first.start == 0.0 and second.end == 84.0
    assert first.end == second.start and abs(second.start - 42.0) <= 3.0
    assert all(0.0 < g.confidence <= 1.0 for g in r.regions)
    assert tonvera.analyse(piece, rate, method="classic").regions == []
    # A file's regions: those its JSON line carries, as tonvera-file prints it.
    path = write_wav(tmp_path / "two.wav", piece, rate)
    line = json.loads(subprocess.run([tool, "--json", path], capture_output=True, text=True, check=True).stdout)
    from_file = tonvera.analyse_file(path).regions
    assert [(g.start, g.end, g.key, g.name) for g in from_file] == [
        (g["start"], g["end"], g["key"], g["name"]) for g in line["regions"]]
    assert [g.confidence for g in from_file] == pytest.approx([g["confidence"] for g in line["regions"]], rel=1e-5)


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
    (lambda: tonvera.analyse(np.array([0.0] * 30000 + [np.nan] * 100), 8000), "holds NaN samples at 0:03"),
    (lambda: tonvera.analyse(np.array([0.0, -np.inf] * 15000), 8000), "holds infinite samples at 0:00"),
    (lambda: tonvera.analyse(np.zeros((24000, 2), np.float32) + [0, np.inf], 8000), "holds infinite samples at 0:00"),
    (lambda: tonvera.analyse(np.zeros(30000), 7999), "frame rate 7999 Hz is below 8000 Hz"),
    (lambda: tonvera.analyse(np.zeros(30000), 4000, method="classic"), "frame rate 4000 Hz is below 8000 Hz"),
    (lambda: tonvera.analyse(np.zeros(30000), 0), "rate must be from 8000 to 1000000 frames per second, not 0"),
    (lambda: tonvera.analyse(np.zeros(30000), 2**31), "rate must be from 8000 to 1000000 frames per second, not 2147483648"),
    (lambda: tonvera.analyse(np.zeros(30000), 2**32), "rate must be from 8000 to 1000000 frames per second, not 4294967296"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000.0), "rate must be a whole number of frames per second, not 8000.0"),
    (lambda: tonvera.analyse(np.zeros(23999), 8000), "shorter than 3 seconds"),
    (lambda: tonvera.analyse(np.zeros((2, 110250)), 44100),
     "samples look channels-first: shape (2, 110250); pass an array of shape (n, channels) (samples.T), "
     "at most 256 channels"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment="10"), "segment must be a number of seconds, not '10'"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=True), "segment must be a number of seconds, not True"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=0.001), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=float("inf")),
     "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=1e300), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=float("nan")),
     "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, method=5), "method must be 'harmonic' or 'classic', not 5"),
    (lambda: tonvera.analyse_file("x.flac", method=b"classic"), "method must be 'harmonic' or 'classic', not b'classic'"),
    (lambda: tonvera.analyse_file("a.flac\0.txt"), "a file name cannot hold a NUL character"),
    (lambda: tonvera.file_json(b"a.flac\0.txt"), "a file name cannot hold a NUL character"),
    (lambda: tonvera.analyse_file(5), "a file name must be str, bytes or a path, not int"),
    (lambda: tonvera.analyse_file("/"), "is a directory, not an audio file"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=0), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment=60.5), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, segment="ten"), "segment must be a number of seconds, not 'ten'"),
    (lambda: tonvera.analyse_file("/nonexistent/x.flac", segment=2.5), "segment must be a number of seconds from 3 to 60"),
    (lambda: tonvera.analyse(np.zeros(30000), 8000, method="fast"), "Unknown key method: fast"),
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


def test_the_package_names_what_it_offers():
    assert tonvera.__version__ == "0.1.0"
    for name in tonvera.__all__:
        assert hasattr(tonvera, name), name
    import types
    # Names of its own, not the modules it imports or its submodules.
    public = {name for name, value in vars(tonvera).items()
              if not name.startswith("_") and not isinstance(value, types.ModuleType)} - {"dataclass", "field", "List",
                                                                                          "Optional"}
    assert public <= set(tonvera.__all__), public - set(tonvera.__all__)
    assert "__version__" in tonvera.__all__
    for cls in (tonvera.Result, tonvera.Segment, tonvera.Region, tonvera.Key):
        for name in cls.__dataclass_fields__:
            assert name in cls.__doc__, (cls.__name__, name)


def test_keys_are_spelt_by_their_key_signature():
    spelt = {tonvera.KEYS[k].name: tonvera.KEYS[k].short for k in (2, 3, 8, 9, 12, 13, 18, 19, 22, 23)}
    assert spelt == {"B flat major": "Bb", "B flat minor": "Bbm", "D flat major": "Db", "C sharp minor": "C#m",
                     "E flat major": "Eb", "E flat minor": "Ebm", "F sharp major": "F#", "F sharp minor": "F#m",
                     "A flat major": "Ab", "G sharp minor": "G#m"}


def test_segment_none_is_the_default_and_short_arrays_follow_the_tool():
    rate = 8000
    piece = cadence(62, False, rate, 65)
    default = tonvera.analyse(piece, rate)
    assert [s.start for s in tonvera.analyse(piece, rate, segment=None).segments] == [0.0, 30.0, 60.0]
    assert [s.start for s in default.segments] == [0.0, 30.0, 60.0]
    # Exactly 3 s is long enough, as for the tool.
    assert tonvera.analyse(piece[:3 * rate], rate).name == "D major"


def test_paths_as_bytes_surrogates_and_path_objects(tmp_path, tool):
    import os
    name = os.fsdecode(b"caf\xe9 \xff.wav")  # not UTF-8: surrogate escapes
    path = write_wav(tmp_path / name, cadence(62, False, 22050, 5), 22050)
    printed = subprocess.run([tool, "--json", os.fsencode(path)], capture_output=True, check=True).stdout
    line = printed.decode("utf-8").rstrip("\n")
    assert json.loads(line)["file"].encode("utf-8", "surrogateescape") == os.fsencode(path)
    for given in (path, os.fsencode(path), tmp_path / name):
        assert tonvera.file_json(given) == line
        assert tonvera.analyse_file(given).name == "D major"
    assert tonvera.safe_name(os.fsencode(path)) == tonvera.safe_name(path)
    assert tonvera.safe_name(b"a\x1b[31m\nb\xff") == "a\\x1b[31m\\x0ab\\xff"


def test_ctrl_c_stops_an_analysis(tmp_path):
    """An endless WAV on standard input: only the interrupt can end it."""
    import os
    import signal
    import struct
    import sys
    script = ("import sys, tonvera\n"
              "print('ready', flush=True)\n"
              "try:\n"
              "    tonvera.analyse_file('-')\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=dict(os.environ))
    assert child.stdout.readline() == b"ready\n"
    rate = 8000
    header = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) \
        + b"data" + struct.pack("<I", 0xFFFFFFFF)
    second = (np.round(cadence(62, False, rate, 1) * 32767)).astype("<i2").tobytes()
    child.stdin.write(header)
    sent = 0
    try:
        while child.poll() is None:
            child.stdin.write(second)
            child.stdin.flush()
            sent += 1
            if sent == 10:  # the analysis is under way
                child.send_signal(signal.SIGINT)
    except BrokenPipeError:
        pass
    assert child.wait() == 0
    assert child.stdout.read() == b"interrupted\n"


@pytest.mark.parametrize("shape", [(48000, 0), (10, 2, 2), ()])
def test_the_native_function_checks_shapes_itself(shape):
    # Called without the package's own checks, a bad shape is refused, not a
    # division by a zero channel count.
    with pytest.raises(tonvera.TonveraError) as caught:
        tonvera._tonvera.analyse(np.zeros(shape, dtype=np.float32), 16000, 30.0, "harmonic")
    assert str(caught.value) == "samples must have shape (n,) or (n, channels)"
