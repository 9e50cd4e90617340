"""The README's Python examples run as written, beside the files they name."""
import os
import re
import subprocess
import sys

import pytest

from conftest import cadence, write_wav

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def blocks():
    text = open(README, encoding="utf-8").read()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_python_examples_run_as_written(tmp_path):
    code = blocks()
    assert len(code) == 2
    wav = write_wav(tmp_path / "piece.wav", cadence(55, False, 22050, 40), 22050)
    for name in ("song.flac", "set.mp3"):
        subprocess.run(["ffmpeg", "-v", "quiet", "-i", wav, str(tmp_path / name)], check=True)
    first = subprocess.run([sys.executable, "-c", code[0]], cwd=tmp_path, capture_output=True, text=True)
    assert first.returncode == 0, first.stderr
    lines = first.stdout.splitlines()
    assert lines[0].startswith("C major 8B 1d ")
    assert lines[2].startswith("Key(number=8, name='D flat major', alphanumeric='3B'")
    assert lines[3] == "0.1.0"
    pytest.importorskip("matplotlib")
    second = subprocess.run([sys.executable, "-c", code[0] + code[1]], cwd=tmp_path, capture_output=True, text=True)
    assert second.returncode == 0, second.stderr
    with open(tmp_path / "keygram.png", "rb") as png:
        assert png.read(8) == b"\x89PNG\r\n\x1a\n"


def test_the_package_list_is_the_makefiles():
    """The README names exactly the packages make installs."""
    makefile = open(os.path.join(os.path.dirname(README), "Makefile"), encoding="utf-8").read()
    listed = re.search(r"^PACKAGES\s*:=((?:.*\\\n)*.*)$", makefile, re.M).group(1)
    packages = set(listed.replace("\\\n", " ").split())
    text = open(README, encoding="utf-8").read()
    paragraph = text[text.index("They are the Makefile's list:"):]
    paragraph = paragraph[:paragraph.index("\n\n")]
    named = set(re.findall(r"[a-z0-9][a-z0-9+.-]*[a-z0-9+]", paragraph.split(":", 1)[1].split("(")[0]))
    assert named - {"and"} == packages
