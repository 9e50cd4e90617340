"""Every audio file a user owns: tonvera-file decodes files made here with
ffmpeg in many containers and codecs to the same key, writes key tags where
the container has a key field (read back by mutagen) and refuses the rest."""
import json
import os
import subprocess

import mutagen
import mutagen.apev2
import mutagen.mp4
import pytest

TOOL = os.environ["TONVERA_FILE_TOOL"]
FIXTURE = os.environ["TONVERA_AUDIO_FIXTURE"]

# name: ffmpeg output options (the input is a mono cadence in D major)
FORMATS = {
    "a.mp3": ["-c:a", "libmp3lame", "-b:a", "128k"],
    "aac.m4a": ["-c:a", "aac", "-b:a", "128k"],
    "alac.m4a": ["-c:a", "alac"],
    "a.flac": ["-c:a", "flac"],
    "a.ogg": ["-c:a", "libvorbis"],
    "a.opus": ["-c:a", "libopus"],
    "a.wma": ["-c:a", "wmav2"],
    "a.wv": ["-c:a", "wavpack"],
    "hires.wav": ["-ar", "96000", "-c:a", "pcm_s24le"],
    "float.aiff": ["-c:a", "pcm_f32be"],
    "six.flac": ["-ac", "6", "-c:a", "flac"],
}
VIDEOS = {
    "video.mp4": ["-c:v", "mpeg4", "-c:a", "aac", "-shortest"],
    "video.mkv": ["-c:v", "mpeg4", "-c:a", "libvorbis", "-shortest"],
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("formats")
    source = str(folder / "source.wav")
    subprocess.run([FIXTURE, "write", "wav", "44100", "8", "62", source], check=True)
    made = {}
    for name, options in FORMATS.items():
        made[name] = str(folder / name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, *options, made[name]], check=True)
    for name, options in VIDEOS.items():
        made[name] = str(folder / name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=10:d=8",
                        "-i", source, *options, made[name]], check=True)
    return made


def test_every_format_gives_the_same_key(files):
    done = subprocess.run([TOOL, "--json", *files.values()], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == f"tonvera-file: {len(files)} files: {len(files)} analysed, 0 no key, 0 skipped, 0 failed\n"
    results = [json.loads(line) for line in done.stdout.splitlines()]
    assert [r["file"] for r in results] == list(files.values())
    for r in results:
        assert r["name"] == "D major", r["file"]
        assert r["method"] == "harmonic"


def test_tags_in_mp4_and_wavpack_and_refusals_for_video(files):
    m4a, wv = files["aac.m4a"], files["a.wv"]
    done = subprocess.run([TOOL, "--write-tags", m4a, wv], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert mutagen.mp4.MP4(m4a).tags["----:com.apple.iTunes:initialkey"][0] == b"D"
    assert str(mutagen.apev2.APEv2(wv)["INITIALKEY"]) == "D"
    video, mkv = files["video.mp4"], files["video.mkv"]
    with open(video, "rb") as f:
        before = f.read()
    refused = subprocess.run([TOOL, "--write-tags", video, mkv], capture_output=True, text=True)
    assert refused.returncode == 1
    assert refused.stderr == (f"tonvera-file: {video}: key found (D major) but cannot tag: video files get no key tag\n"
                              f"tonvera-file: {mkv}: key found (D major) but cannot tag: "
                              "no key tag for this format (Matroska)\n"
                              "tonvera-file: 2 files: 0 analysed, 0 no key, 0 skipped, 2 failed, 0 tagged, 0 unchanged\n")
    with open(video, "rb") as f:
        assert f.read() == before


def test_damaged_and_odd_files_get_their_message(tmp_path):
    source = str(tmp_path / "s.wav")
    subprocess.run([FIXTURE, "write", "wav", "44100", "8", "62", source], check=True)
    mp3 = str(tmp_path / "s.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-c:a", "libmp3lame", mp3], check=True)
    with open(mp3, "rb") as f:
        data = f.read()
    random_named_mp3 = str(tmp_path / "random.mp3")
    with open(random_named_mp3, "wb") as f:
        f.write(bytes((i * 7919 + 13) % 251 for i in range(20000)))
    truncated = str(tmp_path / "truncated.mp3")
    with open(truncated, "wb") as f:
        f.write(data[: len(data) // 2])
    # Cut at several places: before 3 s decoded a message alone, after it the
    # key of what decoded and the place of the damage; never a crash or hang.
    for share in (0.1, 0.3, 0.75, 0.9):
        cut = str(tmp_path / f"cut{share}.mp3")
        with open(cut, "wb") as f:
            f.write(data[: int(len(data) * share)])
        done = subprocess.run([TOOL, cut], capture_output=True, text=True, timeout=60)
        assert done.returncode == 1
        assert done.stderr.startswith(f"tonvera-file: {cut}: "), done.stderr
        assert ("damaged" in done.stderr) or ("shorter than 3 seconds" in done.stderr), done.stderr
    unreadable = str(tmp_path / "unreadable.mp3")
    with open(unreadable, "wb") as f:
        f.write(data)
    os.chmod(unreadable, 0)
    dashed = str(tmp_path / "-dash.mp3")
    with open(dashed, "wb") as f:
        f.write(data)
    # The same random bytes found in a folder: skipped, not failed.
    folder = tmp_path / "folder"
    folder.mkdir()
    with open(random_named_mp3, "rb") as f, open(folder / "random.mp3", "wb") as g:
        g.write(f.read())
    done = subprocess.run([TOOL, random_named_mp3, truncated, str(folder), "--", dashed], capture_output=True, text=True)
    assert done.returncode == 1
    errors = done.stderr.splitlines()
    assert errors[0] == f"tonvera-file: {random_named_mp3}: not an audio file (or not a format this tool reads)"
    assert errors[1].startswith(f"tonvera-file: {truncated}: damaged or truncated at 0:0")
    assert errors[1].endswith(" of 0:08; the key is that of what decoded")
    assert errors[2] == "tonvera-file: 4 files: 1 analysed, 0 no key, 1 skipped, 2 failed"
    assert len(errors) == 3
    assert f"{dashed}: D major" in done.stdout
    if os.geteuid() != 0:
        denied = subprocess.run([TOOL, unreadable], capture_output=True, text=True)
        assert denied.stderr == f"tonvera-file: {unreadable}: cannot read: permission denied\n"
