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
