"""Key estimation of many files on a Dask cluster.

    python3 -m tonvera.distributed [--scheduler ADDRESS] [--workers N]
                                   [--segment S] [--method M] PATH...

Files and folders are analysed on the cluster at ADDRESS, or on a local
cluster of N worker processes (default: the number of cores) when no address
is given. Folders are walked as tonvera-file walks them (recursively, by name,
hidden files and folders and links to folders left out; files that are not
audio skipped and counted, not failed; a folder that cannot be read reported
and failed). One JSON line per file is printed exactly as `tonvera-file --json` prints it, in the order of the input; a file
that fails gets the tool's message on standard error ("tonvera: PATH:
MESSAGE") and the run goes on; a file analysed in part (damaged, truncated)
gets its line and the tool's warning, and counts as failed, as in the tool.
Segments are cut by the library's rules (3 to 60 s, decimals allowed), as
the tool cuts them. A task lost with a worker is run again elsewhere, so
every file is reported once. Names in messages are written safely (control
characters and bytes that are not UTF-8 as \\xNN). For more than one file a
summary ends standard error. Exit status: 0 every file analysed, 1 some file
failed, 2 wrong command line.
"""
import argparse
import os
import sys


def expand(paths):
    """The files of the paths, as tonvera-file walks them: a list of (path,
    found, error), path a str (bytes that are not UTF-8 kept by their
    surrogate escapes), found True for a file found inside a folder, error
    the message of a folder that could not be read."""
    import tonvera
    return [(os.fsdecode(path), found, error) for path, found, error in tonvera.walk(paths)]


def analyse_one(path, segment, method):
    """A worker's task: (JSON line, warning or None) or (None, message)."""
    import tonvera
    try:
        return tonvera.file_report(path, segment, method)
    except tonvera.TonveraError as error:
        return None, str(error)


def safe_name(path):
    """A path as tonvera-file writes it in messages."""
    import tonvera
    return tonvera.safe_name(os.fsencode(path))


def segment_seconds(text):
    """A --segment value under the library's rules (argparse's type)."""
    import tonvera
    try:
        return tonvera._tonvera.parse_segment(text)
    except tonvera.TonveraError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def run(client, paths, segment=30.0, method=None, out=sys.stdout, err=sys.stderr, retries=3):
    """Analyses paths (names, or expand's entries) on the client's cluster,
    printing lines in input order as they become available, and for more than
    one file a summary on err; returns the number of files that failed (no
    key included; a file found in a folder that is not audio is skipped)."""
    from distributed import as_completed
    import tonvera
    entries = [entry if isinstance(entry, tuple) else (entry, False, "") for entry in paths]
    files = [i for i, (_, _, error) in enumerate(entries) if not error]
    futures = client.map(analyse_one, [entries[i][0] for i in files], segment=segment, method=method, pure=False,
                         retries=retries)
    index = {future.key: files[n] for n, future in enumerate(futures)}
    done = {i: (None, error) for i, (_, _, error) in enumerate(entries) if error}
    printed = failed = analysed = no_key = skipped = 0

    def publish():
        nonlocal printed, failed, analysed, no_key, skipped
        while printed in done:
            line, message = done.pop(printed)
            path, found = entries[printed][0], entries[printed][1]
            printed += 1
            if line is None and found and tonvera.is_not_audio(message):
                skipped += 1
                continue
            if line is not None:
                out.write(line + "\n")
                out.flush()
            if message is None:
                analysed += 1
                continue
            err.write(f"tonvera: {safe_name(path)}: {message}\n")
            err.flush()
            failed += 1
            if line is None and message.startswith("no key"):
                no_key += 1

    publish()
    for future in as_completed(futures):
        done[index[future.key]] = future.result()
        publish()
    if len(entries) > 1:
        err.write(f"tonvera: {len(entries)} files: {analysed} analysed, {no_key} no key, {skipped} skipped, "
                  f"{failed - no_key} failed\n")
    return failed


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tonvera.distributed", description=__doc__.split("\n")[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local worker processes")
    parser.add_argument("--segment", type=segment_seconds, default=30.0, metavar="S",
                        help="segment length, 3 to 60 s, decimals allowed")
    parser.add_argument("--method", choices=["harmonic", "classic"], default=None)
    parser.add_argument("paths", nargs="+", metavar="PATH")
    args = parser.parse_args(argv)
    paths = expand(args.paths)
    from distributed import Client, LocalCluster
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # The scheduler serves HTTP whatever the dashboard setting; on a port of
        # its own choosing it never finds 8787 taken and never warns on stderr.
        cluster = LocalCluster(n_workers=max(1, args.workers), threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
    try:
        failed = run(client, paths, args.segment, args.method)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
