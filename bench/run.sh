#!/bin/sh
# Whole-tool benchmark: 32 segments of 60 s at 44100, 48000 and 8000 Hz, and
# 1 segment at 48000 Hz for the memory comparison. Prints seconds of audio
# analysed per CPU second (user + system) and peak memory, beside the input
# floor (reading and testing the floats only). Streams are generated into the
# build folder, never into the repository. RUNS sets the runs per figure.
set -eu
build=${1:-build-bench}
streams="$build/streams"
mkdir -p "$streams"

"$build/bench/tonvera_bench" --benchmark_min_time=0.2 || exit 1

RUNS=${RUNS:-5}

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
printf '\n%-28s %8s %8s %8s %14s %9s\n' "stream (best of $RUNS)" "user s" "sys s" "cpu s" "audio s/cpu s" "peak MB"
for stream in "44100 32" "48000 32" "8000 32" "48000 1"; do
  set -- $stream
  rate=$1 segments=$2
  file="$streams/$rate-$segments.f32"
  [ -f "$file" ] || "$build/bench/tonvera_genstream" "$rate" 60 "$segments" > "$file"
  audio=$((60 * segments))
  for what in tonvera readfloor; do
    if [ $what = tonvera ]; then
      command="'$build/tonvera' $rate $((rate * 60)) < '$file'"
    else
      command="'$build/bench/tonvera_readfloor' $((rate * 60)) < '$file'"
    fi
    best=""
    i=0
    while [ $i -lt "$RUNS" ]; do
      cat "$file" > /dev/null
      line=$(measure sh -c "$command")
      set -- $line
      cpu=$(echo "$1 + $2" | bc -l)
      if [ -z "$best" ] || [ "$(echo "$cpu < $bestcpu" | bc -l)" = 1 ]; then
        best=$line bestcpu=$cpu
      fi
      i=$((i + 1))
    done
    set -- $best
    speed=$(echo "if ($bestcpu > 0) $audio / $bestcpu else 0" | bc -l)
    printf '%-28s %8.2f %8.2f %8.2f %14.0f %9.1f\n' "$what ${rate}Hz x$segments" "$1" "$2" "$bestcpu" \
      "$speed" "$(echo "$3 / 1024" | bc -l)"
  done
done
