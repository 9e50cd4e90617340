#!/bin/sh
# Writes the decoding seeds of fuzz_file's corpus: a short C major triad in
# every container and codec ffmpeg writes here, and the hostile and unlucky
# files the decoder once failed on. Each seed is a method byte (0 harmonic,
# 1 classic; 2 adds a tag write) followed by the file. Needs ffmpeg.
set -e
out=${1:-$(dirname "$0")/corpus/file}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chord='0.2*sin(2*PI*261.63*t)+0.2*sin(2*PI*329.63*t)+0.2*sin(2*PI*392*t)'
ff() { ffmpeg -v error -y "$@"; }
seed() { # NAME BYTE FILE
  printf "\\$(printf %o "$2")" > "$out/$1"
  cat "$3" >> "$out/$1"
}
src() { # RATE SECONDS CHANNELS FILE
  ff -f lavfi -i "aevalsrc=$chord|$chord:s=$1:d=$2" -ac "$3" -c:a pcm_s16le "$4"
}
src 8000 3.2 1 "$work/a.wav"
src 8000 0.5 1 "$work/short.wav"
src 8000 0.5 2 "$work/stereo.wav"

# Every container, small: whole-length seeds where the codec compresses,
# half a second where it does not.
ff -i "$work/short.wav" "$work/pcm.wav";                                   seed wav-pcm16 0 "$work/pcm.wav"
ff -i "$work/short.wav" -c:a pcm_f32be "$work/f.aiff";                      seed aiff-float 1 "$work/f.aiff"
ff -i "$work/a.wav" -c:a pcm_mulaw "$work/m.au";                            seed au-mulaw 0 "$work/m.au"
ff -i "$work/stereo.wav" -c:a pcm_s24le "$work/s.caf";                      seed caf-stereo 0 "$work/s.caf"
ff -i "$work/short.wav" -c:a pcm_u8 "$work/u.w64";                          seed w64-u8 0 "$work/u.w64"
ff -i "$work/a.wav" -c:a flac -compression_level 0 "$work/a.flac";          seed flac 1 "$work/a.flac"
ff -i "$work/a.wav" -c:a libmp3lame -b:a 16k "$work/a.mp3";                 seed mp3 0 "$work/a.mp3"
ff -i "$work/a.wav" -c:a libvorbis -q:a 0 "$work/a.ogg";                    seed ogg-vorbis 0 "$work/a.ogg"
ff -i "$work/a.wav" -c:a libopus -b:a 8k "$work/a.opus";                    seed opus 1 "$work/a.opus"
ff -i "$work/a.wav" -c:a aac -b:a 16k "$work/a.m4a";                        seed m4a-aac 2 "$work/a.m4a"
ff -i "$work/short.wav" -c:a alac "$work/alac.m4a";                         seed m4a-alac 0 "$work/alac.m4a"
ff -i "$work/a.wav" -c:a aac -b:a 16k -f adts "$work/a.aac";                seed adts-aac 0 "$work/a.aac"
ff -i "$work/short.wav" -c:a wavpack "$work/a.wv";                          seed wavpack 0 "$work/a.wv"
ff -i "$work/short.wav" -c:a tta "$work/a.tta";                             seed tta 0 "$work/a.tta"
ff -i "$work/a.wav" -c:a libvorbis -q:a 0 "$work/a.mka";                    seed mka-vorbis 0 "$work/a.mka"
ff -i "$work/a.wav" -c:a wmav2 -b:a 24k "$work/a.wma";                      seed wma 0 "$work/a.wma"
ff -i "$work/a.wav" -ar 32000 -c:a ac3 -b:a 32k "$work/a.ac3";              seed ac3 0 "$work/a.ac3"
ff -i "$work/a.wav" -ar 16000 -c:a mp2 -b:a 32k "$work/a.mp2";              seed mp2 1 "$work/a.mp2"
ff -i "$work/a.wav" -c:a libgsm -f gsm "$work/a.gsm";                       seed gsm 0 "$work/a.gsm"
ff -i "$work/short.wav" -c:a adpcm_ima_wav "$work/ima.wav";                 seed wav-ima-adpcm 0 "$work/ima.wav"
ff -i "$work/short.wav" -c:a pcm_s16le -f voc "$work/a.voc";                seed voc 0 "$work/a.voc"

# Hostile and unlucky: a stream changing its channels and its rate part
# way, rates no decoder produces, Ogg cut short, trailing tags.
lame="-c:a libmp3lame -b:a 16k -id3v2_version 0 -write_xing 0"
ff -i "$work/stereo.wav" $lame "$work/st.mp3"
ff -i "$work/a.wav" $lame "$work/mo.mp3"
cat "$work/st.mp3" "$work/mo.mp3" > "$work/st-mo.mp3";                      seed mp3-stereo-then-mono 0 "$work/st-mo.mp3"
ff -i "$work/a.wav" -ar 16000 $lame "$work/hi.mp3"
cat "$work/mo.mp3" "$work/hi.mp3" > "$work/rates.mp3";                      seed mp3-rate-change 0 "$work/rates.mp3"
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
pcm = bytes(2000)
with open(f"{work}/fast.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 536870923, (536870923 * 2) & 0xffffffff, 2, 16) +
            b"data" + struct.pack("<I", len(pcm)) + pcm)
with open(f"{work}/fast.au", "wb") as f:
    f.write(b".snd" + struct.pack(">IIIII", 24, len(pcm), 3, 270000000, 1) + pcm)
opus = open(f"{work}/a.opus", "rb").read()
open(f"{work}/cut.opus", "wb").write(opus[: len(opus) * 6 // 10])
tag = b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + b"2024" + bytes(30) + b"\x0c"
open(f"{work}/id3v1.flac", "wb").write(open(f"{work}/a.flac", "rb").read() + tag)
lyrics = b"LYRICSBEGININD0000210LYR00011[00:01]text"
open(f"{work}/lyrics3.mp3", "wb").write(open(f"{work}/a.mp3", "rb").read() + lyrics + b"%06d" % len(lyrics) + b"LYRICS200" + tag)
PY
seed wav-rate-beyond-reason 0 "$work/fast.wav"
seed au-rate-beyond-reason 0 "$work/fast.au"
seed opus-cut-short 0 "$work/cut.opus"
seed flac-id3v1 2 "$work/id3v1.flac"
seed mp3-lyrics3 0 "$work/lyrics3.mp3"
