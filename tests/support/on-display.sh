#!/bin/sh
# on-display.sh <width>x<height> <test binary> [arguments...]
# Runs a test binary whose cases open real windows on a virtual X display of its own
# (xvfb-run). Listing its cases (--gtest_list_tests) opens no window, so that runs the binary
# directly: ctest lists every binary's cases before it runs any test, and on a busy machine
# starting a display for each listing costs seconds and may find another run's display number.
screen="$1"
shift
for argument in "$@"; do
    [ "$argument" != --gtest_list_tests ] || exec "$@"
done
exec xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
