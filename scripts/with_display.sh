#!/usr/bin/env bash
# Runs a command on a private X display (a virtual frame buffer server),
# for the tests of the plug-in's windows. The server picks a free display
# number itself, so many of these can start at once.
set -u
# Listing the tests of a program opens no window.
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
fdfile=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$fdfile" 2>/dev/null &
xpid=$!
for _ in $(seq 400); do
  [ -s "$fdfile" ] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.025
done
if [ ! -s "$fdfile" ]; then
  echo "with_display: the virtual X server did not start" >&2
  kill "$xpid" 2>/dev/null
  rm -f "$fdfile"
  exit 1
fi
export DISPLAY=":$(head -n1 "$fdfile")"
unset WAYLAND_DISPLAY
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -f "$fdfile"
exit $rc
