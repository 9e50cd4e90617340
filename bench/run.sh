#!/bin/sh
# Whole-tool benchmark: 32 segments of 60 s at 44100, 48000 and 8000 Hz, and
# 1 segment at 48000 Hz for the memory comparison. Prints seconds of audio
# analysed per CPU second (user + system) and peak memory, beside the input
# floor (reading and testing the floats only), and the CPU time as a ratio
# against a baseline build of the same tool on the same stream.
#
# The baseline is the tool built from revision BASE_REV (by default the last
# one before the classic feed filtered blocks as they arrive, the figure the
# README quotes), exported with git archive into the build folder and built
# there once; BASE_TOOL names a baseline binary to use instead. The two run
# alternately, RUNS times each, and the ratio is that of their best runs, so
# load that comes and goes on a shared machine falls on both. Every report of
# the tool must equal the baseline's byte for byte.
#
# Streams are generated into the build folder, never into the repository.
set -eu
build=${1:-build-bench}
streams="$build/streams"
mkdir -p "$streams"
source_dir=$(cd "$(dirname "$0")/.." && pwd)

"$build/bench/tonvera_bench" --benchmark_min_time=0.2 || exit 1

RUNS=${RUNS:-5}
BASE_REV=${BASE_REV:-b2e6106}

base_tool=${BASE_TOOL:-}
if [ -z "$base_tool" ]; then
  base_dir="$build/baseline-$BASE_REV"
  base_tool="$base_dir/build/tonvera"
  if [ ! -x "$base_tool" ]; then
    echo "building the baseline tool at $BASE_REV in $base_dir"
    rm -rf "$base_dir"
    mkdir -p "$base_dir/src"
    git -C "$source_dir" archive "$BASE_REV" | tar -x -C "$base_dir/src"
    cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release \
      -DTONVERA_BUILD_TESTS=OFF -DTONVERA_BUILD_PYTHON=OFF > "$base_dir/configure.log"
    cmake --build "$base_dir/build" -j "${JOBS:-2}" --target tonvera > "$base_dir/build.log"
  fi
fi

# One timed run: prints "user system peak-kB".
measure() {
  /usr/bin/time -v "$@" > "$streams/out.txt" 2> "$streams/time.txt" || {
    cat "$streams/time.txt" >&2; exit 1; }
  user=$(sed -n 's/.*User time (seconds): //p' "$streams/time.txt")
  sys=$(sed -n 's/.*System time (seconds): //p' "$streams/time.txt")
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$streams/time.txt")
  echo "$user $sys $peak"
}

# The machine is shared and its timings wander: each figure is the best of
# RUNS runs, each on a stream already in the page cache.
printf '\n%-28s %8s %8s %8s %14s %9s %11s\n' "stream (best of $RUNS)" "user s" "sys s" "cpu s" \
  "audio s/cpu s" "peak MB" "vs baseline"
for stream in "44100 32" "48000 32" "8000 32" "48000 1"; do
  set -- $stream
  rate=$1 segments=$2
  file="$streams/$rate-$segments.f32"
  [ -f "$file" ] || "$build/bench/tonvera_genstream" "$rate" 60 "$segments" > "$file"
  audio=$((60 * segments))
  tool="'$build/tonvera' $rate $((rate * 60)) < '$file'"
  base="'$base_tool' $rate $((rate * 60)) < '$file'"
  floor="'$build/bench/tonvera_readfloor' $((rate * 60)) < '$file'"
  best_tool="" best_base="" best_floor=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    for what in tool base floor; do
      eval "command=\$$what"
      cat "$file" > /dev/null
      line=$(measure sh -c "$command")
      [ $what = tool ] && cp "$streams/out.txt" "$streams/tool-report.txt"
      [ $what = base ] && cp "$streams/out.txt" "$streams/base-report.txt"
      set -- $line
      cpu=$(echo "$1 + $2" | bc -l)
      eval "best=\$best_$what"
      if [ -z "$best" ] || [ "$(echo "$cpu < $(echo "$best" | cut -d' ' -f4)" | bc -l)" = 1 ]; then
        eval "best_$what=\"$line $cpu\""
      fi
    done
    cmp -s "$streams/tool-report.txt" "$streams/base-report.txt" || {
      echo "the report at $rate Hz x$segments differs from the baseline's" >&2; exit 1; }
    i=$((i + 1))
  done
  for what in tonvera baseline readfloor; do
    case $what in
      tonvera) best=$best_tool ;;
      baseline) best=$best_base ;;
      readfloor) best=$best_floor ;;
    esac
    set -- $best
    speed=$(echo "if ($4 > 0) $audio / $4 else 0" | bc -l)
    ratio=""
    if [ $what = tonvera ]; then
      ratio=$(echo "$4 / $(echo "$best_base" | cut -d' ' -f4)" | bc -l)
      ratio=$(printf '%.3f' "$ratio")
    fi
    printf '%-28s %8.2f %8.2f %8.2f %14.0f %9.1f %11s\n' "$what ${rate}Hz x$segments" "$1" "$2" "$4" \
      "$speed" "$(echo "$3 / 1024" | bc -l)" "$ratio"
  done
done
