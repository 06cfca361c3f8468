#!/usr/bin/env bash
# run-setup.sh: builds the setup program and starts it under Wine.
#
# On a fresh Debian 12 machine this installs the packages it needs
# (scripts/install-deps.sh), cross-builds OrbivaneSetup.exe with the win32
# preset (the build makes its own host mkcab to pack the payloads), and runs
# it in the project's own Wine prefix (build/win32/wine/prefix, made on first
# use by the Wine harness).  The window appears on $DISPLAY when it is set;
# otherwise the harness starts a private Xvfb display for it (nothing is
# visible then: set ORBIVANE_SCREENSHOT=FILE to have a picture of the screen
# taken a few seconds after start-up).  Installing puts Orbivane.scr into the
# prefix's C:\windows\system32.  The script ends when the setup program does,
# with its exit code.  ORBIVANE_BUILD_DIR chooses another build directory
# (default build/win32).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

bash scripts/install-deps.sh

BUILD="$(readlink -m "${ORBIVANE_BUILD_DIR:-build/win32}")"
cmake --preset win32 -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target OrbivaneSetup

SETUP="$BUILD/app/OrbivaneSetup.exe"
HARNESS="$ROOT/scripts/wine/harness.sh"
STATE="$BUILD/wine"

if [ -n "${DISPLAY:-}" ]; then
  echo "run-setup: starting OrbivaneSetup.exe on display $DISPLAY"
else
  echo "run-setup: no DISPLAY: starting OrbivaneSetup.exe on a private Xvfb display"
fi

if [ -n "${ORBIVANE_SCREENSHOT:-}" ]; then
  shot="$(readlink -m "$ORBIVANE_SCREENSHOT")"
  # Inside the harness's session, so that the picture is taken on the
  # display the program uses.
  exec "$HARNESS" --state "$STATE" --session bash -c '
    "$ORBIVANE_WINE_HARNESS" "$1" & program=$!
    sleep 8
    import -window root "$2" && echo "run-setup: screenshot in $2"
    wait "$program"' run-setup "$SETUP" "$shot"
fi
exec "$HARNESS" --state "$STATE" "$SETUP"
