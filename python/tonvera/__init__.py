"""Musical key estimation of audio, on the Tonvera library.

    import numpy as np, tonvera
    result = tonvera.analyse(samples, 44100)            # samples: (n,) or (n, channels)
    print(result.name, result.alphanumeric, result.confidence)
    for s in result.segments:
        print(s.start, s.name, s.confidence)
    result = tonvera.analyse_file("song.flac")          # decoded as tonvera-file does

The rules are the file tool's, from the library's file layer: rates from
8000 Hz, at least 3 seconds of audio, segments of 3 to 60 seconds (decimals
allowed), the same segment starts. The work runs without the interpreter's
lock, so a thread pool scales across cores, and Ctrl-C stops it within a
moment (KeyboardInterrupt). Bad input raises TonveraError, a ValueError, with
the message tonvera-file gives or the library's.
"""
import numbers
import os
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from . import _tonvera

__all__ = ["analyse", "analyse_file", "file_json", "file_report", "walk", "is_not_audio", "safe_name", "KEYS", "Key", "Result",
           "Segment", "Region", "TonveraError", "DEFAULT_METHOD", "DEFAULT_SEGMENT", "HIGH_CONFIDENCE", "METHODS", "SHORTEST_SECONDS",
           "SHORTEST_SEGMENT", "LONGEST_SEGMENT", "SMALLEST_RATE", "LARGEST_RATE", "LARGEST_CHANNELS",
           "__version__"]

__version__ = _tonvera.VERSION

TonveraError = _tonvera.TonveraError
DEFAULT_METHOD = "harmonic"
METHODS = ("harmonic", "classic")
DEFAULT_SEGMENT = _tonvera.DEFAULT_SEGMENT_SECONDS
SHORTEST_SEGMENT = _tonvera.SHORTEST_SEGMENT_SECONDS
LONGEST_SEGMENT = _tonvera.LONGEST_SEGMENT_SECONDS
SHORTEST_SECONDS = _tonvera.SHORTEST_SECONDS
SMALLEST_RATE = _tonvera.SMALLEST_RATE
LARGEST_RATE = _tonvera.LARGEST_RATE
LARGEST_CHANNELS = _tonvera.LARGEST_CHANNELS
# The harmonic method's high confidence (see Result.confidence).
HIGH_CONFIDENCE = _tonvera.HIGH_CONFIDENCE


@dataclass(frozen=True)
class Key:
    """A key number and its ways of being written.

    number: 0 to 23 (2r major, 2r + 1 minor, tonic r + 9 semitones above C);
    24 is silence. name: "A minor", "F sharp major", spelt as the key
    signature writes the key. alphanumeric: "8A" (the wheel). open_key: "1m".
    short: the tag form, "Am", "F#" (empty for silence)."""
    number: int
    name: str
    alphanumeric: str
    open_key: str
    short: str


KEYS = tuple(Key(*row) for row in _tonvera.keys())


@dataclass
class Segment:
    """One segment's key.

    start: where it starts, in seconds. key: its key number (KEYS[key]).
    name: the key's name, "no key" for 24. confidence: 0 to 1, as the
    Result's. scores: its 24 scores (numpy array, by key number). reason: why
    it has no key ("silent", "no tonal content"), None when it has one."""
    start: float
    key: int
    name: str
    confidence: float
    scores: np.ndarray = field(repr=False)
    reason: Optional[str] = None


@dataclass
class Region:
    """A stretch in one key: where the key changes, decoded from evidence
    every 3 s (harmonic method only).

    start, end: in seconds. key: its key number (KEYS[key]), 24 for a stretch
    with no key. name: the key's name, "no key" for 24. confidence: 0 to 1,
    the mean probability of the key over the stretch's steps."""
    start: float
    end: float
    key: int
    name: str
    confidence: float


@dataclass
class Result:
    """The key of a whole stream or file.

    key: the key number, 0 to 23, or 24 for no key (reason says why:
    "silent" or "no tonal content"; None when there is a key). name,
    alphanumeric, open_key: the key written three ways ("no key" and empty
    codes for 24). confidence: 0 to 1, 0 for no key; for the harmonic method
    the probability that the key is right, HIGH_CONFIDENCE or more is high;
    for the classic one the best score's margin over the runner-up relative
    to the best. scores: the 24 scores (numpy array,
    by key number; the harmonic method's add up to 1). method: "harmonic" or
    "classic". segments: a Segment for each segment, in order (a last one
    shorter than 3 s only joins the whole). regions: a Region for each
    stretch in one key, in order, covering the whole (empty for the classic
    method). warning: for a file analysed in
    part (damaged, truncated), the message tonvera-file prints; else None."""
    key: int
    name: str
    alphanumeric: str
    open_key: str
    confidence: float
    scores: np.ndarray = field(repr=False)
    method: str
    segments: List[Segment]
    warning: Optional[str] = None
    reason: Optional[str] = None
    regions: List[Region] = field(default_factory=list)


def _name(number):
    return "no key" if number == 24 else KEYS[number].name


def _result(raw):
    key = KEYS[raw["key"]]
    segments = [Segment(s["start"], s["key"], _name(s["key"]), s["confidence"], np.array(s["scores"]), s.get("reason"))
                for s in raw["segments"]]
    regions = [Region(r["start"], r["end"], r["key"], _name(r["key"]), r["confidence"]) for r in raw.get("regions", [])]
    return Result(raw["key"], _name(raw["key"]), key.alphanumeric, key.open_key, raw["confidence"],
                  np.array(raw["scores"]), raw["method"], segments, raw.get("warning"), raw.get("reason"), regions)


def _check(segment, method):
    # The range itself is the library's, so tonvera-file, these functions and
    # the Dask runner cut the same segments.
    if segment is None:
        segment = DEFAULT_SEGMENT
    if isinstance(segment, (bool, np.bool_)) or not isinstance(segment, numbers.Real):
        raise TonveraError(f"segment must be a number of seconds, not {segment!r}")
    seconds = float(segment)
    _tonvera.check_segment(seconds)
    if method is None:
        method = DEFAULT_METHOD
    if not isinstance(method, str):
        raise TonveraError(f"method must be 'harmonic' or 'classic', not {method!r}")
    return seconds, method


def _path(path):
    """A path as the file system has it: bytes, from str (undecodable bytes
    kept by their surrogate escapes), bytes or a path-like object."""
    try:
        name = os.fsencode(path)
    except TypeError:
        raise TonveraError(f"a file name must be str, bytes or a path, not {type(path).__name__}") from None
    except UnicodeEncodeError:
        raise TonveraError(f"a file name the file system cannot hold: {path!r}") from None
    if b"\0" in name:
        raise TonveraError("a file name cannot hold a NUL character")
    return name


def safe_name(name):
    """A file name (str, bytes or path) as tonvera-file writes it in
    messages: control characters, backslashes and bytes that are not UTF-8
    as \\xNN, so it can neither split a line nor reach a terminal as a
    command."""
    return _tonvera.safe_name(os.fsencode(name))


def analyse(samples, rate, segment=DEFAULT_SEGMENT, method=None):
    """The key of audio in a numpy array: float32 or float64, shape (n,) or
    (n, channels) with at most 256 channels, at rate frames per second (8000
    to 1000000), at least 3 seconds long, all finite; segments of segment
    seconds (3 to 60, decimals allowed; None for the default, 30)."""
    segment, method = _check(segment, method)
    array = np.asarray(samples)
    if array.dtype not in (np.float32, np.float64):
        raise TonveraError(f"samples must be float32 or float64, not {array.dtype}")
    if array.ndim not in (1, 2) or (array.ndim == 2 and array.shape[1] == 0):
        raise TonveraError(f"samples must have shape (n,) or (n, channels), not {array.shape}")
    if array.ndim == 2 and array.shape[1] > LARGEST_CHANNELS:
        raise TonveraError(f"samples look channels-first: shape {array.shape}; pass an array of shape (n, channels) "
                           f"(samples.T), at most {LARGEST_CHANNELS} channels")
    if array.shape[0] == 0:
        raise TonveraError("no samples")
    if isinstance(rate, (bool, np.bool_)) or not isinstance(rate, (int, np.integer)):
        raise TonveraError(f"rate must be a whole number of frames per second, not {rate!r}")
    if not SMALLEST_RATE <= rate <= LARGEST_RATE:
        if 0 < rate < SMALLEST_RATE:
            raise TonveraError(f"frame rate {int(rate)} Hz is below {SMALLEST_RATE} Hz")
        raise TonveraError(f"rate must be from {SMALLEST_RATE} to {LARGEST_RATE} frames per second, not {int(rate)}")
    array = np.ascontiguousarray(array, dtype=np.float32)
    return _result(_tonvera.analyse(array, int(rate), segment, method))


def analyse_file(path, segment=DEFAULT_SEGMENT, method=None):
    """The key of an audio file (str, bytes or path), decoded and analysed
    exactly as tonvera-file does. A file analysed in part (damaged,
    truncated) gives its result with the tool's message in result.warning."""
    segment, method = _check(segment, method)
    return _result(_tonvera.analyse_file(_path(path), segment, method)[0])


def file_json(path, segment=DEFAULT_SEGMENT, method=None):
    """The JSON line tonvera-file --json prints for a file (raises TonveraError)."""
    return file_report(path, segment, method)[0]


def file_report(path, segment=DEFAULT_SEGMENT, method=None):
    """(JSON line, warning) as tonvera-file --json reports a file: the line it
    prints and the message it writes to standard error for a file analysed in
    part, or None (raises TonveraError for a file that fails)."""
    segment, method = _check(segment, method)
    raw, line = _tonvera.analyse_file(_path(path), segment, method)
    return line, raw.get("warning")


def walk(paths):
    """The files tonvera-file analyses for these paths, in its order: a
    folder gives the files under it, recursively, by name (byte order),
    without hidden files and folders and without following links to folders.
    Returns a (path, found, error) for each: path as bytes; found is True
    for a file found inside a folder (skipped, not failed, when it is not
    audio: see is_not_audio); error is the message of a folder that could
    not be read."""
    return [tuple(entry) for entry in _tonvera.walk([_path(p) for p in paths])]


def is_not_audio(message):
    """Whether a TonveraError's message says the file holds no audio at all."""
    return _tonvera.not_audio(message)
