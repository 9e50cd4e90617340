"""The training renders' MIDI variations keep the music: every note's pitch and time survive
program moves, band arrangements, drums and stretched tuning, and each varies only what it says.
The struck strings sound the notes as the pedal holds them, their partials where a stiff string
puts them.

Environment: TONVERA_RENDER_TIMBRES (tools/render-timbres).
"""
import importlib.machinery
import os
import random
import types

import mido
import numpy as np
import pytest

SCRIPT = os.environ.get("TONVERA_RENDER_TIMBRES",
                        os.path.join(os.path.dirname(__file__), "..", "tools", "render-timbres"))


def load():
    loader = importlib.machinery.SourceFileLoader("render_timbres", SCRIPT)
    module = types.ModuleType(loader.name)
    module.__file__ = SCRIPT
    loader.exec_module(module)
    return module


rt = load()


def song():
    """Three tracks on channels 0-2 (melody high, bridge middle, piano wide with the pedal), as the
    pop set's files are, plus a tempo track."""
    midi = mido.MidiFile(type=1, ticks_per_beat=96)
    midi.tracks.append(mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=500000, time=0)]))
    for channel, notes in ((0, [72, 76, 79, 84]), (1, [60, 64, 67]), (2, [28, 40, 55, 62, 71, 88, 100])):
        track = mido.MidiTrack([mido.Message("program_change", channel=channel, program=0, time=0)])
        if channel == 2:
            track.append(mido.Message("control_change", channel=channel, control=64, value=127, time=0))
        for note in notes:
            track.append(mido.Message("note_on", channel=channel, note=note, velocity=80, time=24))
            track.append(mido.Message("note_off", channel=channel, note=note, velocity=0, time=48))
        midi.tracks.append(track)
    return midi


def notes(midi):
    """(absolute tick, on or off, pitch) of every pitched note, and the channel it sounds on."""
    out = []
    for track in midi.tracks:
        now = 0
        for m in track:
            now += m.time
            if m.type in ("note_on", "note_off") and m.channel != rt.DRUM_CHANNEL:
                out.append((now, m.type == "note_on" and m.velocity > 0, m.note, m.channel))
    return sorted(out)


def programs(midi):
    return {m.channel: m.program for t in midi.tracks for m in t if m.type == "program_change"}


@pytest.mark.parametrize("variation", ["remap", "band", "drums", "stretch"])
def test_every_note_keeps_its_pitch_and_time(variation):
    for seed in range(20):
        before, after = song(), song()
        done = getattr(rt, {"remap": "remap_programs", "band": "band", "drums": "add_drums",
                            "stretch": "stretch"}[variation])(after, random.Random(seed))
        assert done
        assert [n[:3] for n in notes(after)] == [n[:3] for n in notes(before)]
        # a note ends on the channel it began on, or it would hang
        sounding = {}
        for _, on, pitch, channel in notes(after):
            if on:
                sounding[pitch] = channel
            else:
                assert sounding.pop(pitch) == channel


def test_programs_move_only_within_their_family():
    for members, choices in rt.FAMILIES:
        for program in members:
            for seed in range(10):
                midi = song()
                for t in midi.tracks:
                    for i, m in enumerate(t):
                        if m.type == "program_change":
                            t[i] = m.copy(program=program)
                rt.remap_programs(midi, random.Random(seed))
                moved = set(programs(midi).values())
                assert len(moved) == 1 and moved <= set(choices), (program, moved)


def test_drums_play_only_on_the_drum_channel_for_the_songs_length():
    midi = song()
    end = max(sum(m.time for m in t) for t in midi.tracks)
    rt.add_drums(midi, random.Random(1))
    drums = midi.tracks[-1]
    assert {m.channel for m in drums if hasattr(m, "channel")} == {rt.DRUM_CHANNEL}
    assert {m.note for m in drums if m.type == "note_on"} <= {36, 38, 42}
    assert sum(m.time for m in drums) <= end + midi.ticks_per_beat


def test_a_stretched_tuning_bends_each_octave_band_on_its_own_channel():
    midi = song()
    rt.stretch(midi, random.Random(3))
    bends = {m.channel: m.pitch for m in midi.tracks[0] if m.type == "pitchwheel"}
    # one bend for every channel a note sounds on, never the drum channel
    sounding = {channel for _, _, _, channel in notes(midi)}
    assert sounding == set(bends) and rt.DRUM_CHANNEL not in sounding
    # flat below the middle, sharp above, by register
    low = [bends[c] for _, _, p, c in notes(midi) if p < 40]
    high = [bends[c] for _, _, p, c in notes(midi) if p > 90]
    assert max(low) < 0 < min(high)
    # the pedal and the program follow the piano to every channel its notes moved to
    piano = {c for _, _, p, c in notes(midi) if p in (28, 40, 55, 62, 71, 88, 100)}
    pedals = {m.channel for t in midi.tracks for m in t if m.type == "control_change" and m.control == 64}
    assert pedals == piano
    assert set(programs(midi)) == sounding


def test_no_stretch_when_the_channels_do_not_suffice():
    midi = mido.MidiFile(type=1, ticks_per_beat=96)
    for channel in (0, 1, 2, 3, 4, 5):
        track = mido.MidiTrack()
        for note in (24, 40, 52, 64, 76, 88, 100):
            track.append(mido.Message("note_on", channel=channel, note=note, velocity=80, time=0))
            track.append(mido.Message("note_off", channel=channel, note=note, velocity=0, time=10))
        midi.tracks.append(track)
    before = [list(t) for t in midi.tracks]
    assert rt.stretch(midi, random.Random(0)) is None
    assert [list(t) for t in midi.tracks] == before


def test_the_music_ends_with_its_last_note():
    midi = song()
    length = rt.music_seconds(midi)
    assert length > 0
    # A pedal lifted a minute after the last note adds nothing a synthesiser renders.
    midi.tracks[-1].append(mido.Message("control_change", channel=2, control=64, value=0,
                                       time=int(mido.second2tick(60, midi.ticks_per_beat, 500000))))
    assert midi.length > length + 59
    assert rt.music_seconds(midi) == length


@pytest.mark.parametrize("share, whole", [(1.0, True), (0.95, True), (0.5, False), (0.0, False)])
def test_a_render_cut_short_is_a_failure_not_a_render(tmp_path, monkeypatch, share, whole):
    # A synthesiser that exits 0 with its output cut short (timidity on a full disk) must not
    # leave a render that later passes for whole.
    rate = 1000
    midi = song()
    path = tmp_path / "song.mid"
    midi.save(path)
    length = rt.music_seconds(midi)

    def run(command, log):
        if command[0] == "sox":
            raw = command[command.index("-c") + 2]
            rt.np.zeros(int(share * length * rate), dtype="<f4").tofile(raw)
        return True

    monkeypatch.setattr(rt, "run", run)
    out = tmp_path / "out" / "song.fluidr3.1000.f32"
    variations = {"band": 0, "remap": 0, "drums": 0, "augment": 0, "stretch": 0}
    _, variant, error = rt.render_one((str(path), str(out), "fluidr3", rate, variations))
    if whole:
        assert error is None and variant == "plain"
        assert out.stat().st_size == 4 * int(share * length * rate)
    else:
        assert variant is None and not out.exists()
        assert error == f"{out}: {share * length:.1f} s rendered of {length:.1f} s of music"


def test_pedal_holds_released_notes_and_drums_are_not_strings():
    midi = mido.MidiFile(type=0, ticks_per_beat=100)  # 120 bpm: 100 ticks are 0.5 s
    midi.tracks.append(mido.MidiTrack([
        mido.Message("note_on", channel=0, note=60, velocity=90, time=0),
        mido.Message("control_change", channel=0, control=64, value=127, time=100),
        mido.Message("note_off", channel=0, note=60, velocity=0, time=100),  # held by the pedal
        mido.Message("note_on", channel=9, note=36, velocity=90, time=0),
        mido.Message("note_on", channel=0, note=64, velocity=70, time=100),
        mido.Message("note_on", channel=0, note=64, velocity=50, time=100),  # struck again: the first ends
        mido.Message("control_change", channel=0, control=64, value=0, time=100),
        mido.Message("note_off", channel=0, note=64, velocity=0, time=100),
    ]))
    played, end = rt.notes_of(midi)
    assert sorted(played) == [(0.0, 2.5, 60, 90), (1.5, 2.0, 64, 70), (2.0, 3.0, 64, 50)]
    assert end == 3.0


def test_struck_strings_stretch_their_partials_and_the_strike_silences_some():
    midi = mido.MidiFile(type=0, ticks_per_beat=100)
    midi.tracks.append(mido.MidiTrack([mido.Message("note_on", channel=0, note=69, velocity=100, time=0),
                                       mido.Message("note_off", channel=0, note=69, velocity=0, time=400)]))
    rate = 26460
    make = {"rolloff": 0.8, "inharmonicity": 3.0, "strike": 1 / 7, "sustain": 2.0, "damping": 0.1, "seed": 1}
    x = rt.struck_strings(midi, rate, make).astype(np.float64)
    held = x[: 2 * rate]
    spectrum = np.abs(np.fft.rfft(held * np.hanning(held.size)))
    hz = np.fft.rfftfreq(held.size, 1 / rate)
    b = 3.0 * 4e-4 * 2 ** (9 / 24)

    def partial(n):
        expected = 440.0 * n * np.sqrt(1 + b * n * n)
        near = (hz > expected * 0.99) & (hz < expected * 1.01)
        return hz[near][np.argmax(spectrum[near])], spectrum[near].max()

    for n in (1, 2, 6):
        f, _ = partial(n)
        assert abs(f / (440.0 * n * np.sqrt(1 + b * n * n)) - 1) < 0.002, (n, f)
    assert partial(6)[0] > 6 * 440.0 * 1.02  # sharp of the harmonic series
    assert partial(7)[1] < 0.01 * min(partial(6)[1], partial(8)[1])  # the strike's node
    # damped once released: 2 s held, nothing left half a second later
    assert np.abs(x[int(2.5 * rate):]).max() < 1e-3 * np.abs(held).max()
