"""The beets plugin through the real beet command, on throwaway libraries:
a folder of files in known keys (an F sharp minor FLAC, a D flat major MP3)
imported as they are, keys found by `beet tonvera` or on import, stored in
initial_key and written into the library's copies when beets' write setting
says so. Key spellings come from the package's table, as beets stores them."""
import json
import math
import os
import shutil
import subprocess
import wave

import mutagen
import numpy as np
import pytest

import tonvera

BEET = shutil.which("beet") or "/usr/bin/beet"
PLUGINS = os.environ["TONVERA_BEETSPLUG"]

F_SHARP_MINOR = 2 * ((66 - 9) % 12) + 1
D_FLAT_MAJOR = 2 * ((61 - 9) % 12)


def stored(key):
    """initial_key as beets shows and tags a key number with the plugin
    loaded: tonvera-file's spelling, though beets' field type stores every
    key with sharps."""
    return tonvera.KEYS[key].short


def cadence(tonic, minor, rate, seconds):
    """I-IV-V-I in a key, a few harmonics per note."""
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
                chord += 0.08 / h * np.sin(2 * math.pi * f * h * t)
        out.append(chord)
    return np.tile(np.concatenate(out), 5)


def encode(folder, name, title, samples, rate=44100):
    wav = str(folder / (name + ".wav"))
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2").tobytes())
    path = str(folder / name)
    subprocess.run(["ffmpeg", "-v", "error", "-i", wav, "-metadata", "title=" + title, "-metadata", "artist=Tester",
                    "-metadata", "album=" + title, path], check=True)
    os.remove(wav)
    return path


@pytest.fixture(scope="module")
def music(tmp_path_factory):
    """A folder as a user would import it: each file an album of its own."""
    folder = tmp_path_factory.mktemp("music")
    encode(folder, "lament.flac", "Lament", cadence(66, True, 44100, 4))
    encode(folder, "chorale.mp3", "Chorale", cadence(61, False, 44100, 4))
    return folder


def key_tag(path):
    """The key tag as a tag reader sees it: ID3 TKEY or Vorbis INITIALKEY."""
    f = mutagen.File(path)
    if path.endswith(".mp3"):
        return str(f.tags["TKEY"]) if "TKEY" in f.tags else None
    return f.get("initialkey", [None])[0]


class Library:
    def __init__(self, root, music, **settings):
        self.root = root
        self.music = root / "source"
        shutil.copytree(music, self.music)
        config = {
            "directory": str(root / "library"),
            "library": str(root / "library.db"),
            "plugins": "tonvera",
            "pluginpath": [PLUGINS],
            "import": {"copy": True, "write": settings.pop("write", True)},
            "tonvera": settings,
        }
        (root / "config.yaml").write_text(json.dumps(config))  # JSON is YAML

    def beet(self, *args):
        env = dict(os.environ, BEETSDIR=str(self.root), HOME=str(self.root))
        run = subprocess.run([BEET, *args], capture_output=True, text=True, env=env)
        assert run.returncode == 0, run.stderr
        return run

    def import_music(self):
        return self.beet("import", "-A", "-q", str(self.music))

    def keys(self, *query):
        return sorted(self.beet("ls", "-f", "$title $initial_key", *query).stdout.splitlines())

    def path(self, title):
        [path] = self.beet("ls", "-p", "title:" + title).stdout.splitlines()
        return path


@pytest.fixture
def library(tmp_path, music):
    # Two plain synthetic cadences are not always sure enough for the default level; the level
    # itself has a test of its own (min_confidence 1.0).
    return lambda **settings: Library(tmp_path, music, **{"min_confidence": 0.5, **settings})


def test_the_command_keys_the_library_and_writes_its_copies(library):
    lib = library(auto=False)
    lib.import_music()
    assert lib.keys() == ["Chorale ", "Lament "]
    lib.beet("tonvera")
    assert lib.keys() == sorted(["Lament " + stored(F_SHARP_MINOR), "Chorale " + stored(D_FLAT_MAJOR)])
    # Shown, queried and tagged as the file tool spells them, though beets
    # keeps its own sharps underneath.
    assert (stored(F_SHARP_MINOR), stored(D_FLAT_MAJOR)) == ("F#m", "Db")
    assert lib.keys("initial_key:Db") == ["Chorale Db"]
    assert key_tag(lib.path("Lament")) == stored(F_SHARP_MINOR)
    assert key_tag(lib.path("Chorale")) == stored(D_FLAT_MAJOR)
    # The originals outside the library are left alone.
    assert key_tag(str(lib.music / "lament.flac")) is None
    assert key_tag(str(lib.music / "chorale.mp3")) is None


def test_a_query_picks_the_items(library):
    lib = library(auto=False)
    lib.import_music()
    lib.beet("tonvera", "title:Lament")
    assert lib.keys() == ["Chorale ", "Lament " + stored(F_SHARP_MINOR)]


def test_import_finds_keys_when_auto(library):
    lib = library()
    lib.import_music()
    assert lib.keys() == sorted(["Lament " + stored(F_SHARP_MINOR), "Chorale " + stored(D_FLAT_MAJOR)])
    assert key_tag(lib.path("Chorale")) == stored(D_FLAT_MAJOR)
    assert key_tag(str(lib.music / "chorale.mp3")) is None


def test_import_without_writing_stores_the_key_only(library):
    lib = library(write=False)
    lib.import_music()
    assert lib.keys() == sorted(["Lament " + stored(F_SHARP_MINOR), "Chorale " + stored(D_FLAT_MAJOR)])
    assert key_tag(lib.path("Lament")) is None


@pytest.mark.parametrize("write,flags,written", [
    (True, [], True),
    (False, [], False),
    (False, ["-w"], True),
    (True, ["-W"], False),
])
def test_the_write_setting_and_its_flags(library, write, flags, written):
    lib = library(auto=False, write=write)
    lib.import_music()
    lib.beet("tonvera", *flags)
    assert lib.keys() == sorted(["Lament " + stored(F_SHARP_MINOR), "Chorale " + stored(D_FLAT_MAJOR)])
    assert key_tag(lib.path("Lament")) == (stored(F_SHARP_MINOR) if written else None)


@pytest.mark.parametrize("overwrite,flags,replaced", [
    (False, [], False),
    (True, [], True),
    (False, ["-f"], True),
])
def test_items_with_a_key_are_skipped_unless_overwriting(library, overwrite, flags, replaced):
    lib = library(auto=False, overwrite=overwrite)
    lib.import_music()
    lib.beet("modify", "-y", "title:Lament", "initial_key=C")
    lib.beet("tonvera", *flags)
    assert lib.keys("title:Lament") == ["Lament " + (stored(F_SHARP_MINOR) if replaced else "C")]


def test_low_confidence_gets_no_key(library):
    lib = library(auto=False, min_confidence=1.0)
    lib.import_music()
    run = lib.beet("tonvera")
    assert lib.keys() == ["Chorale ", "Lament "]
    assert key_tag(lib.path("Lament")) is None
    assert "below 1.0" in run.stderr


def test_silence_gets_no_key(tmp_path):
    folder = tmp_path / "quiet"
    folder.mkdir()
    encode(folder, "quiet.flac", "Quiet", np.zeros(5 * 44100))
    lib = Library(tmp_path / "lib", folder, auto=False)
    lib.import_music()
    lib.beet("tonvera")
    assert lib.keys() == ["Quiet "]
    assert key_tag(lib.path("Quiet")) is None


def test_a_file_that_fails_is_reported_and_the_others_keyed(library):
    lib = library(auto=False)
    lib.import_music()
    broken = lib.path("Chorale")
    with open(broken, "r+b") as f:
        f.truncate(0)
    run = lib.beet("tonvera")
    assert lib.keys("title:Lament") == ["Lament " + stored(F_SHARP_MINOR)]
    assert f"tonvera: {broken}: " in run.stderr
