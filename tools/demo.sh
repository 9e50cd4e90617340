#!/bin/sh
# Runs both tools on the built-in example: three 4-second segments at 44100 Hz,
# each a chord progression in G major. The commands are shown as they run,
# from the build folder: nothing is installed yet.
set -eu
build=${1:-build}
rate=44100
seconds=4
report=$("$build/tonvera-example" generate $rate $seconds | "$build/tonvera" $rate $((rate * seconds)))
echo "\$ $build/tonvera-example generate $rate $seconds | $build/tonvera $rate $((rate * seconds))"
printf '%s\n' "$report"
printf '%s' "$report" | "$build/tonvera-example" describe
# The everyday tool on the same samples, read from standard input.
echo "\$ $build/tonvera-example generate $rate $seconds | $build/tonvera-file --raw $rate --segment $seconds -"
"$build/tonvera-example" generate $rate $seconds | "$build/tonvera-file" --raw $rate --segment $seconds -
echo
echo "The tools are in $build/ (tonvera-example only serves this demo and the tests)."
echo "make install puts tonvera and tonvera-file, their manual pages, the library and the"
echo "Python package in place (PREFIX=/usr/local by default); make uninstall removes them."
