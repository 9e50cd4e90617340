"""No key as an answer: the package says what tonvera-file says, and why."""
import json
import subprocess

import numpy as np
import pytest

import tonvera
from conftest import cadence, write_wav


def noise(seconds, rate=22050, seed=5):
    return np.random.default_rng(seed).normal(0.0, 0.1, int(seconds * rate)).astype(np.float32)


@pytest.mark.parametrize("samples,reason", [
    (noise(9), "no tonal content"),
    (np.zeros(9 * 22050, dtype=np.float32), "silent"),
])
def test_sound_without_a_key_gets_none_and_a_reason(samples, reason):
    r = tonvera.analyse(samples, 22050, segment=3)
    assert (r.key, r.name, r.alphanumeric, r.open_key, r.confidence, r.reason) == (24, "no key", "", "", 0.0, reason)
    assert [(s.key, s.name, s.confidence, s.reason) for s in r.segments] == [(24, "no key", 0.0, reason)] * 3


def test_a_key_has_no_reason_and_a_probability_for_confidence():
    r = tonvera.analyse(cadence(62, False, 22050, 9).astype(np.float32), 22050, segment=3)
    assert r.name == "D major" and r.reason is None
    assert 0.0 < r.confidence <= 1.0
    assert all(s.reason is None for s in r.segments if s.key != 24)
    assert 0.5 < tonvera.HIGH_CONFIDENCE < 1.0


def test_files_without_a_key_read_as_the_tool_prints_them(tmp_path, tool):
    path = write_wav(tmp_path / "noise.wav", noise(6), 22050)
    done = subprocess.run([tool, "--json", path], capture_output=True, text=True)
    assert done.returncode == 0
    printed = json.loads(done.stdout)
    assert (printed["key"], printed["name"], printed["reason"]) == (24, "no key", "no tonal content")
    assert tonvera.file_json(path) == done.stdout.rstrip("\n")
    r = tonvera.analyse_file(path)
    assert (r.key, r.name, r.reason) == (24, "no key", "no tonal content")
    assert subprocess.run([tool, path], capture_output=True, text=True).stdout == f"{path}: no key (no tonal content)\n"
