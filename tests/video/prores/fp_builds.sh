#!/bin/sh
# Builds the ProRes decoder three times (-O0, -O2, -O2 -march=x86-64-v3, always with
# -ffp-contract=off as the library is built) and checks that all three decode the test
# corpus to the same samples. Usage: fp_builds.sh <folder of .prores streams>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
corpus=${1:?folder of .prores streams}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
srcs="$root/src/video/prores/error.cpp $root/src/video/prores/header.cpp $root/src/video/prores/dct.cpp $root/src/video/prores/decode.cpp $here/fp_driver.cpp"
first=""
for flags in "-O0" "-O2" "-O2 -march=x86-64-v3"; do
  # shellcheck disable=SC2086
  g++ -std=c++23 $flags -ffp-contract=off -Wno-psabi -I"$root/src" $srcs -lfmt -o "$out/drv"
  result=$("$out/drv" "$corpus"/*.prores)
  echo "$flags: $result"
  if [ -z "$first" ]; then first=$result; elif [ "$result" != "$first" ]; then echo "MISMATCH"; exit 1; fi
done
echo "identical"
