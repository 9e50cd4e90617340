"""python3 -m tonvera.distributed on a local Dask cluster: the file tool's
lines, in input order, even when a worker dies."""
import os
import signal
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
    return root


def expected_lines(tool, folder):
    # os.walk order: a folder's files by name, then its subfolders
    files = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if os.path.isfile(os.path.join(folder, n))] + \
            [os.path.join(folder, "b", n) for n in sorted(os.listdir(folder / "b"))]
    done = subprocess.run([tool, "--json", "--segment", "10", *files], capture_output=True, text=True)
    return files, done.stdout.splitlines()


def test_the_command_prints_what_the_file_tool_prints(tool, folder):
    files, lines = expected_lines(tool, folder)
    done = subprocess.run([sys.executable, "-m", "tonvera.distributed", "--workers", "2", "--segment", "10", str(folder)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1  # the broken file
    assert done.stdout.splitlines() == lines
    assert f"tonvera: {folder}/b/broken.wav: not an audio file (or not a format this tool reads)" in done.stderr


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
