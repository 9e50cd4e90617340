"""Tag round trips of tonvera-file --write-tags, read by an independent reader
(mutagen): for every container and for misnamed files, the decoded audio is
identical and every other tag reads back the same."""
import os
import shutil
import struct
import subprocess

import mutagen
import mutagen.aiff
import mutagen.flac
import mutagen.id3
import mutagen.mp3
import mutagen.oggopus
import mutagen.oggvorbis
import mutagen.wave
import pytest

TOOL = os.environ["TONVERA_FILE_TOOL"]
FIXTURE = os.environ["TONVERA_AUDIO_FIXTURE"]
PICTURE = b"\x89PNG\r\n\x1a\n" + bytes(range(64))


def make(tmp_path, fmt, name, tonic=62):  # D major by default
    path = str(tmp_path / name)
    subprocess.run([FIXTURE, "write", fmt, "44100" if fmt != "opus" else "48000", "5", str(tonic), path], check=True)
    return path


def decoded(path):
    return subprocess.run([FIXTURE, "decode", path], check=True, capture_output=True, text=True).stdout


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def id3_frames(tags):
    apic = mutagen.id3.APIC(encoding=3, mime="image/png", type=3, desc="cover", data=PICTURE)
    tags.add(mutagen.id3.TIT2(encoding=3, text="A title"))
    tags.add(mutagen.id3.TPE1(encoding=3, text="An artist"))
    tags.add(mutagen.id3.TALB(encoding=3, text="An album"))
    tags.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="", text="Kept as it is"))
    tags.add(mutagen.id3.TXXX(encoding=3, desc="MOOD", text="calm"))
    tags.add(apic)


def tag_id3(path, cls, version=4):
    f = cls(path)
    if f.tags is None:
        f.add_tags()
    id3_frames(f.tags)
    f.save(v2_version=version) if cls is mutagen.mp3.MP3 else f.save()


def tag_xiph(path, cls):
    f = cls(path)
    f["TITLE"] = "A title"
    f["ARTIST"] = "An artist"
    f["ALBUM"] = "An album"
    f["COMMENT"] = "Kept as it is"
    f["MOOD"] = "calm"
    picture = mutagen.flac.Picture()
    picture.type, picture.mime, picture.desc, picture.data = 3, "image/png", "cover", PICTURE
    if cls is mutagen.flac.FLAC:
        f.add_picture(picture)
    else:
        import base64
        f["METADATA_BLOCK_PICTURE"] = base64.b64encode(picture.write()).decode()
    f.save()


def view(path):
    """Every tag as mutagen reads it, the key fields left out."""
    f = mutagen.File(path)
    out = {}
    for key, value in (f.tags.items() if f.tags is not None else []):
        if key.upper() in ("TKEY", "INITIALKEY"):
            continue
        out[key] = repr(value)
    if isinstance(f, mutagen.flac.FLAC):
        out["pictures"] = [p.data for p in f.pictures]
    return out


def key_of(path):
    f = mutagen.File(path)
    if isinstance(f.tags, mutagen.id3.ID3):
        return str(f.tags["TKEY"])
    return f.tags["INITIALKEY"][0]


CASES = [
    ("mp3", "a.mp3", lambda p: tag_id3(p, mutagen.mp3.MP3)),
    ("mp3", "v23.mp3", lambda p: tag_id3(p, mutagen.mp3.MP3, 3)),
    ("flac", "a.flac", lambda p: tag_xiph(p, mutagen.flac.FLAC)),
    ("ogg", "a.ogg", lambda p: tag_xiph(p, mutagen.oggvorbis.OggVorbis)),
    ("opus", "a.opus", lambda p: tag_xiph(p, mutagen.oggopus.OggOpus)),
    ("wav", "a.wav", lambda p: tag_id3(p, mutagen.wave.WAVE)),
    ("aiff", "a.aiff", lambda p: tag_id3(p, mutagen.aiff.AIFF)),
    # named for another container: tagged as what they hold
    ("ogg", "vorbis.mp3", lambda p: tag_xiph(p, mutagen.oggvorbis.OggVorbis)),
    ("flac", "flac.ogg", lambda p: tag_xiph(p, mutagen.flac.FLAC)),
    ("wav", "wave.mp3", lambda p: tag_id3(p, mutagen.wave.WAVE)),
]


@pytest.mark.parametrize("fmt,name,tagger", CASES, ids=[c[1] for c in CASES])
def test_round_trip_keeps_audio_and_other_tags(tmp_path, fmt, name, tagger):
    path = make(tmp_path, fmt, name)
    tagger(path)
    before_tags, before_audio = view(path), decoded(path)
    version = getattr(mutagen.File(path).tags, "version", None)
    done = run("--write-tags", path)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert key_of(path) == "D"
    assert view(path) == before_tags
    assert decoded(path) == before_audio
    assert getattr(mutagen.File(path).tags, "version", None) == version
    assert [n for n in os.listdir(tmp_path) if ".tonvera-" in n] == []


def test_id3v22_is_refused_untouched(tmp_path):
    path = make(tmp_path, "mp3", "old.mp3")
    with open(path, "rb") as f:
        audio = f.read()
    # An ID3v2.2 tag with a title (TT2) and a frame no later version has (XYZ).
    frames = b""
    for fid, body in ((b"TT2", b"\x00Old title"), (b"XYZ", b"opaque")):
        frames += fid + struct.pack(">I", len(body))[1:] + body
    size = len(frames)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    with open(path, "wb") as f:
        f.write(b"ID3\x02\x00\x00" + syncsafe + frames + audio)
    with open(path, "rb") as f:
        original = f.read()
    done = run("--write-tags", path)
    assert done.returncode == 1
    assert done.stderr == (f"tonvera-file: {path}: key found (D major) but cannot tag: its ID3v2.2 tag "
                           "cannot be rewritten without losing frames; not tagged\n")
    with open(path, "rb") as f:
        assert f.read() == original


@pytest.mark.parametrize("fmt", ["rf64", "w64"])
def test_untaggable_containers_are_refused_untouched(tmp_path, fmt):
    path = make(tmp_path, fmt, "x.wav")
    with open(path, "rb") as f:
        original = f.read()
    done = run("--write-tags", path)
    assert done.returncode == 1
    name = {"rf64": "RF64", "w64": "Wave64"}[fmt]
    assert done.stderr.endswith(f"cannot tag: {name} files cannot be tagged safely; not tagged\n")
    with open(path, "rb") as f:
        assert f.read() == original


def riff_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    at, out = 12, []
    while at + 8 <= len(data):
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((data[at:at + 4], data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def test_a_wav_info_chunk_stays_where_it_was(tmp_path):
    path = make(tmp_path, "wav", "info.wav")
    chunks = riff_chunks(path)
    name = b"INAM" + struct.pack("<I", 8) + b"A title\x00"
    info = b"INFO" + name
    body = b"WAVE"
    for cid, content in chunks:
        if cid == b"data":
            body += b"LIST" + struct.pack("<I", len(info)) + info
        body += cid + struct.pack("<I", len(content)) + content + (b"\x00" if len(content) & 1 else b"")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    audio = decoded(path)
    done = run("--write-tags", path)
    assert done.returncode == 0, done.stderr
    after = riff_chunks(path)
    assert [c for c, _ in after] == [b"fmt ", b"LIST", b"data", b"ID3 "]
    assert after[1][1] == info  # the INFO chunk byte for byte
    tags = mutagen.wave.WAVE(path).tags
    assert str(tags["TKEY"]) == "D"
    assert str(tags["TIT2"]) == "A title"  # copied where ID3-reading software looks
    assert decoded(path) == audio
