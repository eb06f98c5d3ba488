#!/bin/bash
# Fuzzes every reader: builds the fuzz targets (libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer, needs clang) when needed, then runs each
# target for a bounded time over its corpus, seeds taken from a sample game
# and the inputs of fuzz/regressions/. Fails when a target finds an input
# that crashes it; the input is then in WORK/findings/<target>/ (keep it in
# fuzz/regressions/<target>/, which the test suite replays).
#
# The corpus of each target (WORK/corpus/<target>/) is kept between runs, so
# every run goes on where the last one stopped. The targets' own files live
# in /dev/shm where it can be written (QUILLMORE_FUZZ_DIR chooses another
# place).
#
# usage: tools/fuzz.sh [--build DIR] [--work DIR] [--jobs N] [SECONDS [TARGET...]]
#   --build DIR  the fuzz build folder (default build-fuzz in the source tree);
#                configured with clang++ when it does not exist yet
#   --work DIR   corpus, seeds, logs and findings (default fuzz-work in the
#                build folder)
#   --jobs N     parallel compile jobs (default 2)
#   SECONDS      time per target (default 20)
#   TARGET       the targets to run (default every one)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$source/build-fuzz
work=
jobs=2
usage() { sed -n '/^# usage:/,/^#   TARGET/s/^# \{0,1\}//p' "$0"; }
refuse() {
  echo "fuzz.sh: $1" >&2
  usage >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --build | --work | --jobs)
      [ $# -ge 2 ] || refuse "option '$1' needs a value"
      case $1 in --build) build=$2 ;; --work) work=$2 ;; --jobs) jobs=$2 ;; esac
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option '$1'" ;;
    *) break ;;
  esac
done
seconds=${1:-20}
[ $# -gt 0 ] && shift
case $seconds in '' | *[!0-9]*) refuse "'$seconds' is not a number of seconds" ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 1; }
  echo "== configuring the fuzz build in $build"
  CXX=clang++ cmake -S "$source" -B "$build" -DQUILLMORE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
grep -q '^QUILLMORE_FUZZ:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "fuzz.sh: $build is not a fuzz build (-DQUILLMORE_FUZZ=ON)" >&2; exit 1; }
echo "== building the fuzz targets"
cmake --build "$build" -j"$jobs" >"$build/fuzz-build.log" 2>&1 ||
  { tail -n 40 "$build/fuzz-build.log"; echo "fuzz.sh: the build failed" >&2; exit 1; }
build=$(cd "$build" && pwd)
work=${work:-$build/fuzz-work}
mkdir -p "$work" && work=$(cd "$work" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/fuzz-*; do targets+=("${binary##*/fuzz-}"); done
fi
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz-$target" ] || refuse "no target '$target'"
done

# The seeds are made afresh from a sample game each run; the corpus and the
# findings stay.
rm -rf "$work/game" "$work/seeds"
mkdir -p "$work/seeds" "$work/findings"
"$build/quillmore-sample" --seed 3 --planets 120 --ships 80 --minefields 40 --wormholes 6 \
  "$work/game" >/dev/null
game="$work/game"
seeds="$source/fuzz/seeds"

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
seed hullfunctions "$seeds/hullfunc.txt"
seed binaryconfig "$seeds/hconfig.hst"
mkdir -p "$work/seeds/minefields" "$work/seeds/turnstamps" "$work/seeds/hostoptions" \
  "$work/seeds/messages"
head -c 6000 "$game/mines.hst" >"$work/mines-part"
head -c 12000 "$game/extmines.hst" >"$work/extmines-part"
pair "$work/mines-part" "$work/extmines-part" "$work/seeds/minefields/seed0"
pair "$game/nextturn.hst" "$game/lastturn.hst" "$work/seeds/turnstamps/seed0"
pair "$game/sconfig.src" "$seeds/shiplist.txt" "$work/seeds/hostoptions/seed0"
# A version 3 auxiliary data file with the game's turn stamp.
{
  printf '\x03\x00'
  head -c 20 "$game/nextturn.hst"
  head -c 16935 /dev/zero | tail -c 16913
} >"$work/seeds/auxdata/seed-v3"
# The whole run: the first byte chooses the file of the game the input
# replaces (taken before the add-on's run below adds its log and messages).
mkdir -p "$work/seeds/wholerun"
i=0
for file in "$game"/*; do
  { printf "\\x$(printf %02x $((i & 255)))"; head -c 70000 "$file"; } >"$work/seeds/wholerun/seed$i"
  i=$((i + 1))
done
# A message pair written by a run of the add-on over the game.
"$build/quillmore" -l -p main "$game" >"$work/quillmore-run.log" ||
  { cat "$work/quillmore-run.log"; echo "fuzz.sh: the add-on's run over the seed game failed" >&2; exit 1; }
[ -f "$game/messpnt.ext" ] || { echo "fuzz.sh: the add-on's run wrote no messages" >&2; exit 1; }
pair "$game/messpnt.ext" "$game/mess.ext" "$work/seeds/messages/seed0"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target" "$work/findings/$target" "$work/seeds/$target"
  inputs=("$work/corpus/$target" "$work/seeds/$target")
  [ -d "$source/fuzz/regressions/$target" ] && inputs+=("$source/fuzz/regressions/$target")
  kept=$(find "$work/corpus/$target" -type f | wc -l)
  echo "== fuzzing $target for $seconds s ($kept inputs kept from earlier runs)"
  # New inputs go into the first directory, the kept corpus.
  if ! (cd "$work/findings/$target" &&
    "$build/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${inputs[@]}" 2>"$work/$target.log"); then
    echo "!! $target found a failing input:"
    tail -n 40 "$work/$target.log"
    failed=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$work/$target.log" || true
done
exit $failed
