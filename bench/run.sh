#!/bin/sh
# The benchmark of the add-on against its independent floor program, the C
# program bench/floor.c: the fair floor, by which the targets are judged, and
# the old floor beside it (see bench/run.py).
#
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench -j4
#   bench/run.sh build-bench [--pairs N] [--cases NAME,...] [--tmpfs-dir DIR] [--disk-dir DIR]
#
# Installs valgrind, strace, GNU time and Python when they are missing.
set -eu
missing=""
command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
[ -x /usr/bin/time ] || missing="$missing time"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
if [ -n "$missing" ]; then
  apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi
exec python3 "$(dirname "$0")/run.py" "$@"
