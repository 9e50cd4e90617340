"""Tag round trips of tonvera-file --write-tags, read by an independent reader
(mutagen): for every container and for misnamed files, the decoded audio is
identical and every other tag reads back the same."""
import json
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


def raw_entries(path):
    """Every comment entry as stored, empty values included, the key left out."""
    f = mutagen.File(path)
    return [(k, v) for k, v in f.tags if k.upper() != "INITIALKEY"]


@pytest.mark.parametrize("fmt,name,cls", [("flac", "e.flac", mutagen.flac.FLAC),
                                          ("ogg", "e.ogg", mutagen.oggvorbis.OggVorbis),
                                          ("opus", "e.opus", mutagen.oggopus.OggOpus)])
def test_empty_comment_values_are_kept_exactly(tmp_path, fmt, name, cls):
    path = make(tmp_path, fmt, name)
    f = cls(path)
    f["TITLE"] = "A title"
    f["EMPTY"] = ""
    f["TWICE"] = ["", "second"]
    f.save()
    before = raw_entries(path)
    done = run("--write-tags", path)
    assert done.returncode == 0, done.stderr
    assert key_of(path) == "D"
    assert raw_entries(path) == before


def test_id3v23_frames_are_kept_as_they_are(tmp_path):
    path = make(tmp_path, "mp3", "v23.mp3")
    f = mutagen.mp3.MP3(path)
    if f.tags is None:
        f.add_tags()
    f.tags.add(mutagen.id3.TYER(encoding=0, text="2001"))
    f.tags.add(mutagen.id3.TDAT(encoding=0, text="0203"))
    f.tags.add(mutagen.id3.TCON(encoding=1, text=["Rock", "Pop"]))
    f.tags.add(mutagen.id3.RVA2(desc="track", channel=1, gain=-3.0, peak=0.5))
    f.save(v2_version=3)
    with open(path, "rb") as g:
        head = g.read(10)
    frames = {k: repr(v) for k, v in mutagen.id3.ID3(path, translate=False).items()}
    done = run("--write-tags", path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("; tagged\n")
    with open(path, "rb") as g:
        assert g.read(4) == head[:4]  # still ID3v2.3
    after = {k: repr(v) for k, v in mutagen.id3.ID3(path, translate=False).items() if k != "TKEY"}
    assert after == frames
    assert key_of(path) == "D"


def test_results_say_what_became_of_each_tag(tmp_path):
    path = make(tmp_path, "flac", "a.flac")
    first = run("--write-tags", path)
    assert first.stdout.endswith("; tagged\n"), first.stdout
    again = run("--write-tags", "--json", path)
    assert json.loads(again.stdout)["tag"] == "unchanged"
    f = mutagen.flac.FLAC(path)
    f["INITIALKEY"] = "Bm"
    f.save()
    with open(path, "rb") as g:
        kept_bytes = g.read()
    kept = run("--write-tags", path)
    assert kept.returncode == 0 and kept.stdout.endswith("; kept existing Bm\n"), kept.stdout
    dry = run("--write-tags", "--dry-run", "--overwrite", path)
    assert dry.returncode == 0 and dry.stdout.endswith("; would tag D\n"), dry.stdout
    with open(path, "rb") as g:
        assert g.read() == kept_bytes
    over = run("--write-tags", "--overwrite", path)
    assert over.stdout.endswith("; tagged\n") and key_of(path) == "D"


def test_a_refused_video_keeps_its_line(tmp_path):
    audio = make(tmp_path, "wav", "a.wav")
    video = str(tmp_path / "v.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=32x32:d=5", "-i", audio,
                    "-shortest", "-c:v", "mpeg4", "-c:a", "aac", video], check=True)
    done = run("--write-tags", "--json", video)
    assert done.returncode == 1
    assert done.stderr == f"tonvera-file: {video}: key found (D major) but cannot tag: video files get no key tag\n"
    line = json.loads(done.stdout)
    assert line["name"] == "D major" and line["tag"] == "not tagged"
