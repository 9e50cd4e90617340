#!/bin/sh
# Installs the build into a fresh prefix and builds the example consumer
# against it, through the CMake package and through pkg-config; both must
# find the key of the demo recording (G major, 20). Only public headers are
# installed, and a consumer cannot reach an internal one. The library alone
# (tools and tests off) configures without the file tool's decoders, builds,
# installs and serves the same consumer.
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
test -f "$work/prefix/include/tonvera/tonvera.h"
test -x "$work/prefix/bin/tonvera"
test -x "$work/prefix/bin/tonvera-file"
test -f "$work/prefix/share/man/man1/tonvera.1"
test -f "$work/prefix/share/man/man1/tonvera-file.1"

for internal in samplequeue appendonlylist binode messages filterkernel instructionset audiodataaccess lowpassfilterprivate; do
  if [ -e "$work/prefix/include/tonvera/$internal.h" ]; then echo "internal header $internal.h installed"; exit 1; fi
done
printf '#include <tonvera/tonvera.h>\n#include <tonvera/keyanalysis.h>\nint main() { return 0; }\n' > "$work/public.cpp"
c++ -std=c++17 -fsyntax-only -I"$work/prefix/include" "$work/public.cpp"
printf '#include <tonvera/samplequeue.h>\nint main() { return 0; }\n' > "$work/internal.cpp"
if c++ -std=c++17 -fsyntax-only -I"$work/prefix/include" "$work/internal.cpp" 2> /dev/null; then
  echo "a consumer compiled against an internal header"; exit 1
fi

cmake -S "$source/examples/keyofstream" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
"$build/tonvera-example" generate 8000 3 > "$work/demo.f32"
key=$("$work/consumer/keyofstream" 8000 < "$work/demo.f32")
[ "$key" = 20 ] || { echo "CMake consumer printed '$key'"; exit 1; }

pc=$(find "$work/prefix" -name tonvera.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs --static tonvera)
# shellcheck disable=SC2086
c++ -std=c++17 -o "$work/pkgconfig-consumer" "$source/examples/keyofstream/main.cpp" $flags
key=$("$work/pkgconfig-consumer" 8000 < "$work/demo.f32")
[ "$key" = 20 ] || { echo "pkg-config consumer printed '$key'"; exit 1; }
cmake -S "$source" -B "$work/libonly" -DCMAKE_BUILD_TYPE=Release -DTONVERA_BUILD_TOOLS=OFF -DTONVERA_BUILD_TESTS=OFF > "$work/libonly.log"
if grep -qi "sndfile\|taglib" "$work/libonly.log"; then echo "the library alone looked for the file tool's libraries"; exit 1; fi
cmake --build "$work/libonly" -j 2 > "$work/libonly-build.log"
cmake --install "$work/libonly" --prefix "$work/libprefix" > "$work/libonly-install.log"
if [ -e "$work/libprefix/bin/tonvera" ]; then echo "tools installed with the tools off"; exit 1; fi
cmake -S "$source/examples/keyofstream" -B "$work/consumer2" -DCMAKE_PREFIX_PATH="$work/libprefix" > "$work/configure2.log"
cmake --build "$work/consumer2" > "$work/build2.log"
key=$("$work/consumer2/keyofstream" 8000 < "$work/demo.f32")
[ "$key" = 20 ] || { echo "consumer of the library-only install printed '$key'"; exit 1; }
echo "installed tree works through CMake and pkg-config, alone and with the tools"
