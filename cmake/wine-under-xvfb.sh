#!/usr/bin/env bash
# Runs a Windows program under Wine with an X display of its own (a private Xvfb), in the Wine
# prefix WINEPREFIX: for the tests that need real windows or DXGI, which headless Wine lacks.
# Wine's desktop takes the display it was started with, so a server left by an earlier run of
# this prefix is ended first, and this run's is waited for before the X server goes.
#   wine-under-xvfb.sh <wine> <program> [arguments...]
set -uo pipefail
wine="$1"
shift
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
  "$@" </dev/null
  status=$?
  wineserver -w 2>/dev/null
  exit "$status"' run "$wine" "$@"
