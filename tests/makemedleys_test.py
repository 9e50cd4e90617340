"""tools/make-medleys through its program: plans whose parts are moved to keys of their own, and
renders that move them.

Environment: TONVERA_MAKE_MEDLEYS (tools/make-medleys).
"""
import csv
import json
import os
import subprocess

import numpy as np

SCRIPT = os.environ.get("TONVERA_MAKE_MEDLEYS",
                        os.path.join(os.path.dirname(__file__), "..", "tools", "make-medleys"))
RATE = 8000
RENDERS = [("a-major", 0), ("a-minor", 1), ("c-major", 6), ("e-minor", 15)]  # keys count up from A


def renders(tmp_path):
    """Every render an A (440 Hz) for 6 s, whatever its label: a part's pitch then shows its shift."""
    folder = tmp_path / "renders"
    (folder / "one").mkdir(parents=True)
    tone = (0.3 * np.sin(2 * np.pi * 440.0 * np.arange(6 * RATE) / RATE)).astype("<f4")
    with open(folder / "manifest.csv", "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["file", "frame_rate", "samples", "key", "collection"])
        for name, key in RENDERS:
            tone.tofile(folder / "one" / f"{name}.f32")
            w.writerow([f"one/{name}.f32", RATE, tone.size, key, "one"])
    return folder


def plan(folder, *extra):
    out = subprocess.run([SCRIPT, "plan", "--renders", str(folder), "--per-collection", "12", "--parts", "3,3",
                          "--seconds", "4,4", "--cut-share", "1"] + list(extra),
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def test_transposed_parts_keep_their_mode_and_take_keys_of_their_own(tmp_path):
    folder = renders(tmp_path)
    own = {f"one/{name}.f32": key for name, key in RENDERS}
    medleys = plan(folder, "--transpose", "--seed", "5")
    keys_seen = set()
    for m in medleys:
        keys = [p["key"] for p in m["parts"]]
        assert len(set(keys)) == len(keys) and keys == [r[2] for r in m["regions"]]
        for p in m["parts"]:
            shift = p.get("shift", 0)
            assert -6 <= shift <= 5 and p["key"] % 2 == own[p["file"]] % 2
            assert p["key"] == (own[p["file"]] + 2 * shift) % 24
        keys_seen.update(keys)
    # keys no render is in, in both modes
    assert {k % 2 for k in keys_seen - set(own.values())} == {0, 1}
    # without it, every part keeps its render's key
    for m in plan(folder, "--seed", "5"):
        assert all("shift" not in p and p["key"] == own[p["file"]] for p in m["parts"])


def test_a_transposed_part_sounds_moved_by_its_shift(tmp_path):
    folder = renders(tmp_path)
    medleys = plan(folder, "--transpose", "--seed", "5")
    (tmp_path / "m.plan").write_text("".join(json.dumps(m) + "\n" for m in medleys))
    m = next(m for m in medleys if len({p.get("shift", 0) for p in m["parts"]}) == 3)
    audio = np.frombuffer(subprocess.run([SCRIPT, "render", str(tmp_path / "m.plan"), m["name"]],
                                         stdout=subprocess.PIPE, check=True).stdout, dtype="<f4")
    assert audio.size == m["frames"]
    for part, at in zip(m["parts"], m["offsets"]):
        x = audio[at + RATE // 2: at + part["frames"] - RATE // 2].astype(np.float64)
        spectrum = np.abs(np.fft.rfft(x * np.hanning(x.size)))
        peak = np.argmax(spectrum) * RATE / x.size
        expected = 440.0 * 2 ** (part.get("shift", 0) / 12)
        assert abs(peak / expected - 1) < 0.01, (part, peak)
