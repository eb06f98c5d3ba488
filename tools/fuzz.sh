#!/bin/bash
# Runs every fuzz target for a bounded time over seeds taken from a sample
# game. Fails when a target finds an input that crashes it; the input is then
# in WORK/findings/<target>/ (keep it in fuzz/regressions/<target>/).
#
# usage: tools/fuzz.sh FUZZ_BUILD_DIR SAMPLE_PROGRAM SECONDS_PER_TARGET [WORK]
set -euo pipefail
build=$(cd "$1" && pwd)
sample=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
seconds=$3
work=${4:-$build/fuzz-work}
mkdir -p "$work" && work=$(cd "$work" && pwd)
rm -rf "$work"
mkdir -p "$work/game" "$work/seeds" "$work/findings"
"$sample" --seed 3 --planets 120 --ships 80 --minefields 40 --wormholes 6 "$work/game" >/dev/null
game="$work/game"

# A seed made of two files: a 2-byte little-endian split point, then both.
pair() {
  local first=$1 second=$2 out=$3
  local n
  n=$(stat -c %s "$first")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8 & 255)))" >"$out"
  cat "$first" "$second" >>"$out"
}

seed() {
  local target=$1
  shift
  mkdir -p "$work/seeds/$target"
  local i=0
  for file in "$@"; do
    cp "$file" "$work/seeds/$target/seed$i"
    i=$((i + 1))
  done
}

seed planets "$game/pdata.hst"
seed ships "$game/ship.hst"
seed starbases "$game/bdata.hst"
seed gamestate "$game/gen.hst"
seed tonnage "$game/tons.hst"
seed components "$game/hullspec.dat" "$game/truehull.dat" "$game/engspec.dat" \
  "$game/torpspec.dat" "$game/beamspec.dat"
seed mapfiles "$game/planet.nm" "$game/xyplan.dat" "$game/race.nm"
seed auxdata "$game/auxdata.hst"
seed cloak "$game/cloakc.hst"
seed settings "$game/quillmore.src"
seed wormholes "$game/wormhole.txt"
seed hullfunctions "$(dirname "$0")/../fuzz/seeds/hullfunc.txt"
seed binaryconfig "$(dirname "$0")/../fuzz/seeds/hconfig.hst"
mkdir -p "$work/seeds/minefields" "$work/seeds/turnstamps" "$work/seeds/hostoptions" \
  "$work/seeds/messages"
head -c 6000 "$game/mines.hst" >"$work/mines-part"
head -c 12000 "$game/extmines.hst" >"$work/extmines-part"
pair "$work/mines-part" "$work/extmines-part" "$work/seeds/minefields/seed0"
pair "$game/nextturn.hst" "$game/lastturn.hst" "$work/seeds/turnstamps/seed0"
pair "$game/sconfig.src" "$(dirname "$0")/../fuzz/seeds/shiplist.txt" "$work/seeds/hostoptions/seed0"
# A version 3 auxiliary data file with the game's turn stamp.
{
  printf '\x03\x00'
  head -c 20 "$game/nextturn.hst"
  head -c 16935 /dev/zero | tail -c 16913
} >"$work/seeds/auxdata/seed-v3"
# A message pair written by a run of the add-on over the game.
"$(dirname "$sample")/quillmore" -l -p main "$game" >/dev/null || true
if [ -f "$game/messpnt.ext" ]; then
  pair "$game/messpnt.ext" "$game/mess.ext" "$work/seeds/messages/seed0"
fi

# The whole run: the first byte chooses the file of the game the input replaces.
mkdir -p "$work/seeds/wholerun"
i=0
for file in "$game"/*; do
  { printf "\\x$(printf %02x $((i & 255)))"; head -c 70000 "$file"; } >"$work/seeds/wholerun/seed$i"
  i=$((i + 1))
done

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for binary in "$build"/fuzz/fuzz-*; do
  target=${binary##*/fuzz-}
  mkdir -p "$work/corpus/$target" "$work/findings/$target"
  echo "== fuzzing $target for $seconds s"
  if ! (cd "$work/findings/$target" &&
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$work/corpus/$target" "$work/seeds/$target" 2>"$work/$target.log"); then
    echo "!! $target found a failing input:"
    tail -n 40 "$work/$target.log"
    failed=1
  fi
  grep -E "stat::number_of_executed_units" "$work/$target.log" || true
done
exit $failed
