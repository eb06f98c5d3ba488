#!/bin/sh
# The demo: writes a sample game under the build directory, runs the add-on
# over it as a host operator would, and shows the log and the messages the
# players will receive.
set -eu
build=$(cd "${1:-build}" && pwd)
game="$build/demo-game"
before="$build/demo-game.before"

rm -rf "$game" "$before"
"$build/quillmore-sample" --seed 7 "$game"
cp -p -R "$game" "$before"

echo
echo "=== Running: quillmore -p main $game"
status=0
"$build/quillmore" -p main "$game" > /dev/null || status=$?
echo "=== Exit status: $status"
echo
echo "=== The run's log ($game/quillmore.log)"
cat "$game/quillmore.log"
echo
echo "=== Host files the run changed"
for file in "$game"/*; do
  name=$(basename "$file")
  if [ ! -e "$before/$name" ]; then
    echo "  $name (new)"
  elif ! cmp -s "$file" "$before/$name"; then
    echo "  $name"
  fi
done
echo
echo "=== Messages the players will receive"
"$build/quillmore-messages" "$game"
rm -rf "$before"
exit "$status"
