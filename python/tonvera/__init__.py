"""Musical key estimation of audio, on the Tonvera library.

    import numpy as np, tonvera
    result = tonvera.analyse(samples, 44100)            # samples: (n,) or (n, channels)
    print(result.name, result.alphanumeric, result.confidence)
    for s in result.segments:
        print(s.start, s.name, s.confidence)
    result = tonvera.analyse_file("song.flac")          # decoded as tonvera-file does

The work runs without the interpreter's lock, so a thread pool scales across
cores. Bad input raises TonveraError, a ValueError, with the library's message.
"""
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from . import _tonvera

__all__ = ["analyse", "analyse_file", "KEYS", "Key", "Result", "Segment", "TonveraError", "DEFAULT_METHOD",
           "file_json", "file_report", "safe_name"]

safe_name = _tonvera.safe_name

TonveraError = _tonvera.TonveraError
DEFAULT_METHOD = "harmonic"


@dataclass(frozen=True)
class Key:
    """A key number (0 to 23; 24 is silence) and its ways of being written."""
    number: int
    name: str
    alphanumeric: str
    open_key: str
    short: str


KEYS = tuple(Key(*row) for row in _tonvera.keys())


@dataclass
class Segment:
    start: float
    key: int
    name: str
    confidence: float
    scores: np.ndarray = field(repr=False)


@dataclass
class Result:
    key: int
    name: str
    alphanumeric: str
    open_key: str
    confidence: float
    scores: np.ndarray = field(repr=False)
    method: str
    segments: List[Segment]
    warning: Optional[str] = None


def _result(raw):
    key = KEYS[raw["key"]]
    segments = [Segment(s["start"], s["key"], KEYS[s["key"]].name, s["confidence"], np.array(s["scores"]))
                for s in raw["segments"]]
    return Result(raw["key"], key.name, key.alphanumeric, key.open_key, raw["confidence"],
                  np.array(raw["scores"]), raw["method"], segments, raw.get("warning"))


def _check(segment, method):
    # The front-end rules live in the library, so tonvera-file, these
    # functions and the Dask runner cut the same segments.
    try:
        seconds = float(segment)
    except (TypeError, ValueError):
        raise TonveraError(f"segment must be a number of seconds, not {segment!r}") from None
    _tonvera.check_segment(seconds)
    return seconds, method or DEFAULT_METHOD


def analyse(samples, rate, segment=30.0, method=None):
    """The key of audio in a numpy array: float32 or float64, shape (n,) or
    (n, channels), at rate frames per second; segments of segment seconds
    (3 to 60, decimals allowed)."""
    segment, method = _check(segment, method)
    array = np.asarray(samples)
    if array.dtype not in (np.float32, np.float64):
        raise TonveraError(f"samples must be float32 or float64, not {array.dtype}")
    if array.ndim not in (1, 2) or (array.ndim == 2 and array.shape[1] == 0):
        raise TonveraError(f"samples must have shape (n,) or (n, channels), not {array.shape}")
    if array.shape[0] == 0:
        raise TonveraError("no samples")
    if not isinstance(rate, (int, np.integer)) or rate <= 0:
        raise TonveraError("rate must be a positive whole number of frames per second")
    array = np.ascontiguousarray(array, dtype=np.float32)
    return _result(_tonvera.analyse(array, int(rate), segment, method))


def analyse_file(path, segment=30.0, method=None):
    """The key of an audio file, decoded and analysed exactly as tonvera-file
    does. A file analysed in part (damaged, truncated) gives its result with
    the tool's message in result.warning."""
    segment, method = _check(segment, method)
    return _result(_tonvera.analyse_file(str(path), segment, method)[0])


def file_json(path, segment=30.0, method=None):
    """The JSON line tonvera-file --json prints for a file (raises TonveraError)."""
    return file_report(path, segment, method)[0]


def file_report(path, segment=30.0, method=None):
    """(JSON line, warning) as tonvera-file --json reports a file: the line it
    prints and the message it writes to standard error for a file analysed in
    part, or None (raises TonveraError for a file that fails)."""
    segment, method = _check(segment, method)
    raw, line = _tonvera.analyse_file(str(path), segment, method)
    return line, raw.get("warning")
