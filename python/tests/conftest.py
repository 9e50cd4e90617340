import math
import os
import struct
import wave

import numpy as np
import pytest

TOOL = os.environ.get("TONVERA_FILE_TOOL", "tonvera-file")


def cadence(tonic, minor, rate, seconds):
    """I-IV-V-I in the key whose tonic is a MIDI note, a few harmonics per note."""
    third = 3 if minor else 4
    chords = [[tonic, tonic + third, tonic + 7, tonic - 12],
              [tonic + 5, tonic + 5 + (3 if minor else 4), tonic + 12, tonic - 7],
              [tonic + 7, tonic + 11, tonic + 14, tonic - 5],
              [tonic, tonic + third, tonic + 7, tonic - 12]]
    n = int(rate * seconds)
    part = n // 4
    out = np.zeros(n, dtype=np.float64)
    t = np.arange(part) / rate
    for c, notes in enumerate(chords):
        for note in notes:
            f = 440.0 * 2 ** ((note - 69) / 12)
            for h in range(1, 5):
                if f * h < rate / 2:
                    out[c * part:(c + 1) * part] += 0.08 / h * np.sin(2 * math.pi * f * h * t)
    return out


def write_wav(path, samples, rate):
    """16-bit PCM WAV, mono or (n, channels)."""
    data = np.asarray(samples)
    channels = 1 if data.ndim == 1 else data.shape[1]
    pcm = np.clip(np.round(data * 32767), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    return str(path)


@pytest.fixture
def tool():
    return TOOL
