"""python3 -m tonvera.distributed on a local Dask cluster: the file tool's
lines, in input order, even when a worker dies."""
import os
import signal
import socket
import subprocess
import sys

import pytest

from conftest import cadence, write_wav

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("music")
    (root / "b").mkdir()
    for i in range(5):
        write_wav(root / f"a{i}.wav", cadence(55 + i, i % 2 == 1, 22050, 20), 22050)
        write_wav(root / "b" / f"c{i}.wav", cadence(60 + i, i % 2 == 0, 22050, 20), 22050)
    (root / "b" / "broken.wav").write_bytes(b"RIFF junk")
    (root / "notes.txt").write_text("not audio")
    write_wav(root / ".hidden.wav", cadence(60, False, 22050, 5), 22050)
    return root


def expected_lines(tool, folder):
    """The files the tool walks in the folder, named one by one (so that a
    file that is not audio fails), and the lines it prints for them."""
    import tonvera
    files = [os.fsdecode(path) for path, _, _ in tonvera.walk([folder]) if not path.endswith(b".txt")]
    done = subprocess.run([tool, "--json", "--segment", "10", *files], capture_output=True, text=True)
    return files, done.stdout.splitlines()


def test_the_command_prints_what_the_file_tool_prints(tool, folder):
    from_tool = subprocess.run([tool, "--json", "--segment", "10", str(folder)], capture_output=True, text=True)
    assert from_tool.returncode == 0
    assert len(from_tool.stdout.splitlines()) == 10
    # Another cluster's dashboard on the usual port is no reason for a word on stderr.
    with socket.socket() as taken:
        try:
            taken.bind(("", 8787))
            taken.listen(1)
        except OSError:
            pass  # already someone else's: the same case
        done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--workers", "2", "--segment", "10",
                               str(folder)], capture_output=True, text=True, timeout=300)
    # Found in a folder, the broken file and the notes are not audio:
    # skipped and counted, as the tool does; the hidden file is left out.
    assert (done.returncode, done.stdout) == (0, from_tool.stdout)
    assert done.stderr == "tonvera: 12 files: 10 analysed, 0 no key, 2 skipped, 0 failed\n"
    assert from_tool.stderr == "tonvera-file: 12 files: 10 analysed, 0 no key, 2 skipped, 0 failed\n"


def test_a_killed_worker_loses_no_file(tool, folder):
    from distributed import Client, LocalCluster
    import io
    import tonvera.distributed as td
    files, lines = expected_lines(tool, folder)
    files = files * 4  # long enough for the kill to land during the run
    lines = lines * 4
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        out, err = io.StringIO(), io.StringIO()
        killed = []

        class KillingOut(io.StringIO):
            """Kills a worker when the first line arrives, with most files still to do."""
            def write(self, text):
                if not killed:
                    os.kill(pids[0], signal.SIGKILL)
                    killed.append(pids[0])
                return out.write(text)

        failed = td.run(client, files, 10, None, out=KillingOut(), err=err)
    assert killed
    assert out.getvalue().splitlines() == lines
    assert failed == 4
    assert err.getvalue().count("broken.wav") == 4


def test_every_front_end_cuts_the_same_segments(tool, tmp_path):
    """A decimal segment length gives the same segment starts from the tool,
    analyse, analyse_file and the Dask runner."""
    import json
    import numpy as np
    import tonvera
    rate = 22050
    piece = cadence(57, True, rate, 20)
    path = write_wav(tmp_path / "piece.wav", piece, rate)
    starts = [0.0, 7.5, 15.0]
    from_tool = subprocess.run([tool, "--json", "--segment", "7.5", path], capture_output=True, text=True, check=True)
    assert [s["start"] for s in json.loads(from_tool.stdout)["segments"]] == starts
    assert [s.start for s in tonvera.analyse_file(path, segment=7.5).segments] == starts
    pcm = np.round(np.clip(piece, -1, 1) * 32767) / 32768  # what the WAV decodes to
    assert [s.start for s in tonvera.analyse(pcm, rate, segment=7.5).segments] == starts
    done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--workers", "1", "--segment", "7.5", path],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == from_tool.stdout


def test_a_truncated_file_gets_the_tools_message_and_status(tool, tmp_path):
    wav = write_wav(tmp_path / "whole.wav", cadence(62, False, 22050, 30), 22050)
    flac = str(tmp_path / "truncated.flac")
    subprocess.run(["ffmpeg", "-v", "quiet", "-i", wav, flac], check=True)
    with open(flac, "rb") as f:
        data = f.read()
    with open(flac, "wb") as f:
        f.write(data[:len(data) // 2])
    from_tool = subprocess.run([tool, "--json", flac], capture_output=True, text=True)
    assert from_tool.returncode == 1
    assert from_tool.stderr.startswith(f"tonvera-file: {flac}: damaged")
    message = from_tool.stderr[len("tonvera-file: "):]
    done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--workers", "1", flac],
                          capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout, done.stderr) == (1, from_tool.stdout, "tonvera: " + message)


@pytest.mark.parametrize("value", ["2.9", "61", "7,5", "1e1", "-5", "nan", ""])
def test_the_runner_refuses_a_segment_the_tool_refuses(tool, value):
    from_tool = subprocess.run([tool, "--segment", value, "x.wav"], capture_output=True, text=True)
    assert from_tool.returncode == 2
    assert from_tool.stderr.startswith("tonvera-file: --segment needs a number of seconds from 3 to 60\n")
    done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--segment", value, "x.wav"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "argument --segment: needs a number of seconds from 3 to 60" in done.stderr


def test_names_that_are_not_utf8_are_printed_and_escaped(tool, tmp_path):
    """A damaged file whose name holds a byte that is not UTF-8 and an escape
    sequence: its line, its message escaped, and the files after it."""
    root = tmp_path / "m"
    root.mkdir()
    wav = write_wav(tmp_path / "whole.wav", cadence(62, False, 22050, 30), 22050)
    bad = os.path.join(os.fsencode(root), b"a\xff\x1b[31m.flac")
    subprocess.run(["ffmpeg", "-v", "quiet", "-i", wav, os.fsdecode(bad)], check=True)
    with open(bad, "rb") as f:
        data = f.read()
    with open(bad, "wb") as f:
        f.write(data[:len(data) // 2])
    write_wav(root / "b.wav", cadence(57, True, 22050, 8), 22050)
    from_tool = subprocess.run([tool, "--json", os.fsencode(root)], capture_output=True)
    done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--workers", "1", os.fsencode(root)],
                          capture_output=True, timeout=300)
    assert done.returncode == 1
    assert done.stdout == from_tool.stdout
    assert len(done.stdout.splitlines()) == 2
    shown = os.fsencode(root) + b"/a\\xff\\x1b[31m.flac"
    assert done.stderr.startswith(b"tonvera: " + shown + b": damaged"), done.stderr
    assert from_tool.stderr.startswith(b"tonvera-file: " + shown + b": damaged"), from_tool.stderr
    assert b"\x1b" not in done.stderr and b"\xff" not in done.stderr
    assert done.stderr.endswith(b"tonvera: 2 files: 1 analysed, 0 no key, 0 skipped, 1 failed\n")


def test_an_unreadable_folder_is_reported_not_skipped(tool):
    """As root every folder is readable: then both run as nobody."""
    import shutil
    import tempfile
    root = tempfile.mkdtemp(prefix="tonvera-dask-")
    try:
        os.chmod(root, 0o755)
        os.mkdir(os.path.join(root, "locked"))
        write_wav(os.path.join(root, "a.wav"), cadence(62, False, 22050, 5), 22050)
        write_wav(os.path.join(root, "locked", "b.wav"), cadence(62, False, 22050, 5), 22050)
        for name in ("a.wav", "locked/b.wav"):
            os.chmod(os.path.join(root, name), 0o644)
        os.chmod(os.path.join(root, "locked"), 0)
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        env = dict(os.environ, HOME=root)
        from_tool = subprocess.run(prefix + [tool, "--json", root], capture_output=True, text=True)
        done = subprocess.run(prefix + [sys.executable, "-m", "tonvera.distributed", "--workers", "1", root],
                              capture_output=True, text=True, timeout=300, env=env)
        message = f"{root}/locked: cannot read folder: permission denied\n"
        assert (from_tool.returncode, from_tool.stderr) == (
            1, "tonvera-file: " + message + "tonvera-file: 2 files: 1 analysed, 0 no key, 0 skipped, 1 failed\n")
        assert done.returncode == 1, done.stderr
        assert done.stdout == from_tool.stdout, done.stderr
        assert "tonvera: " + message + "tonvera: 2 files: 1 analysed, 0 no key, 0 skipped, 1 failed\n" in done.stderr
    finally:
        os.chmod(os.path.join(root, "locked"), 0o755)
        shutil.rmtree(root)
