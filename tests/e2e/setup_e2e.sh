#!/usr/bin/env bash
# setup_e2e.sh: the real OrbivaneSetup.exe under Wine, driven through the real
# input path: the frame with the panel over it (a screenshot is kept), a
# mouse click on Install, the completion message read and dismissed with a
# click on its OK button, the installed files, the Run button enabled, a click
# on Run starting the installed screen saver, the screen saver full screen
# with /S ended by a real mouse move, and a click on the frame's close box
# ending the program with exit code 0.  (Wine's shell starts a .scr without
# the /S of its file type's command; the Run step says what is checked then.)
#
#   setup_e2e.sh OUTPUT_DIR SETUP_EXE PROBE_EXE PAYLOAD_DIR
#
# Runs inside the Wine harness's session (harness.sh --session): DISPLAY and
# ORBIVANE_WINE_HARNESS come from there.  "windir" and "temp" point at fresh
# folders under OUTPUT_DIR/run ("tmp" is removed), so the prefix's own system
# directory is never touched.  Screenshots go to OUTPUT_DIR: setup.png (the
# whole screen), setup-window.png (the frame alone) and saver.png.
set -euo pipefail

OUT="$1"
SETUP="$2"
PROBE="$3"
PAYLOADS="$4"
HARNESS="${ORBIVANE_WINE_HARNESS:?run inside harness.sh --session}"

RUN="$OUT/run"
rm -rf "$RUN"
mkdir -p "$RUN/windows/system32" "$RUN/temp"
SYSTEM="$RUN/windows/system32"

SETUP_PID=""
SAVER_PID=""
finish() {
  local pid
  for pid in "$SETUP_PID" "$SAVER_PID"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
}
trap finish EXIT

fail() {
  echo "setup_e2e: FAILED: $*" >&2
  import -window root "$OUT/failure.png" 2>/dev/null || true
  exit 1
}
step() { echo "setup_e2e: $*"; }

# The probe's text output has Windows line ends.
probe() { "$HARNESS" "$PROBE" "$@" | tr -d '\r'; }

# Windows screen coordinates to X root coordinates: inside Wine's virtual
# desktop they are relative to the desktop window.
DESKTOP_X=0
DESKTOP_Y=0
desktop_line="$(xwininfo -root -tree | grep -m1 'Wine desktop' || true)"
if [ -n "$desktop_line" ]; then
  geometry="$(echo "$desktop_line" | grep -o '[0-9]*x[0-9]*+-*[0-9]*+-*[0-9]*' | head -n1 || true)"
  DESKTOP_X="$(echo "$geometry" | cut -d+ -f2)"
  DESKTOP_Y="$(echo "$geometry" | cut -d+ -f3)"
fi

click() {  # click NAME: a real mouse click in the middle of NAME
  local xy
  xy="$(probe center "$1")" || fail "no $1 to click"
  set -- $xy
  xdotool mousemove $((DESKTOP_X + $1)) $((DESKTOP_Y + $2)) click 1
}

step "starting $SETUP"
WINE_SETPATH_windir="$RUN/windows" WINE_SETPATH_temp="$RUN/temp" WINE_UNSET=tmp \
  "$HARNESS" "$SETUP" >"$OUT/setup.out" 2>&1 &
SETUP_PID=$!

probe wait frame 60 || fail "the frame did not appear"
probe wait panel 20 || fail "the panel did not appear"
[ "$(probe text frame)" = "Setup - Orbivane" ] || fail "frame caption"
[ "$(probe visible panel)" = 1 ] || fail "panel not visible"
read -r fl ft fr fb <<<"$(probe rect frame)"
read -r pl pt pr pb <<<"$(probe rect panel)"
[ $((fr - fl)) -eq 200 ] && [ $((fb - ft)) -eq 230 ] || fail "frame size $fl $ft $fr $fb"
[ "$pl" -eq $((fl + ((fr - fl - (pr - pl)) >> 1))) ] || fail "panel not centred: $pl vs frame $fl..$fr"
[ "$pt" -eq $((ft + 32)) ] || fail "panel top $pt, frame top $ft"
[ "$(probe enabled run)" = 0 ] || fail "Run enabled before anything was installed"
step "frame $fl,$ft-$fr,$fb, panel $pl,$pt-$pr,$pb"

# Let everything paint, then keep the picture.
sleep 2
import -window root "$OUT/setup.png"
convert "$OUT/setup.png" -crop "$((fr - fl))x$((fb - ft))+$((DESKTOP_X + fl))+$((DESKTOP_Y + ft))" +repage \
  "$OUT/setup-window.png"
# The panel is really on top: the logo's dark pixels are on the screen where
# the panel's picture control is.
logo_pixel="$(convert "$OUT/setup.png" -format \
  "%[fx:int(255*p{$((DESKTOP_X + (pl + pr) / 2)),$((DESKTOP_Y + pt + 30))}.r)] %[fx:int(255*p{$((DESKTOP_X + (pl + pr) / 2)),$((DESKTOP_Y + pt + 30))}.g)] %[fx:int(255*p{$((DESKTOP_X + (pl + pr) / 2)),$((DESKTOP_Y + pt + 30))}.b)]" info:)"
read -r red green blue <<<"$logo_pixel"
[ $((red + green + blue)) -lt 200 ] || fail "no logo where the panel should be (pixel $logo_pixel): is the panel hidden?"

step "clicking Install"
click install
probe wait message 60 || fail "no message box after Install"
text="$(probe text message)"
[ "$text" = "Installation Completed." ] || fail "message says '$text'"
click message-ok
probe gone message 20 || fail "the message box did not go away"

step "checking the installed files"
cmp "$SYSTEM/Orbivane.scr" "$PAYLOADS/Orbivane.scr" || fail "Orbivane.scr differs"
cmp "$SYSTEM/d3dx9_25.dll" "$PAYLOADS/d3dx9_25.dll" || fail "d3dx9_25.dll differs"
[ -s "$RUN/temp/tovra-ss.cab" ] && [ -s "$RUN/temp/d3dx9_25.cab" ] || fail "temporary cabinets missing"
# The cabinet's date: 1 September 2006, 22:38:36 local time.
stamp="$(date -r "$SYSTEM/Orbivane.scr" '+%Y-%m-%d %H:%M:%S')"
[ "$stamp" = "2006-09-01 22:38:36" ] || fail "Orbivane.scr last written $stamp"
[ "$(probe enabled run)" = 1 ] || fail "Run not enabled after Install"

step "clicking Run"
click run
# On Windows the shell opens a .scr with its file type's command, "%1" /S,
# and the screen saver runs full screen.  Wine's shell runs an executable
# file directly, without that command, so there the screen saver gets no
# argument and shows its settings message.  Either way it must be the
# installed Orbivane.scr that starts.
started=""
for _ in $(seq 60); do
  if probe wait saver 0.5; then started=full-screen; break; fi
  if probe wait saver-settings 0.5; then started=settings; break; fi
done
[ -n "$started" ] || fail "Run started no screen saver"
# Wine names its process after the program once it has started.  (No grep
# -q in a pipeline here: with pipefail its early exit fails the pipeline.)
installed="$(echo "${SYSTEM#/}" | tr / '\\')\\Orbivane.scr"
found=""
for _ in $(seq 50); do
  if ps -eo args | grep -v grep | grep -iF "$installed" >/dev/null; then found=1; break; fi
  sleep 0.1
done
[ -n "$found" ] ||
  fail "the running screen saver is not the installed one: $(ps -eo args | grep -F Orbivane.scr | grep -v grep)"
if [ "$started" = settings ]; then
  step "Run: the shell started the installed screen saver without /S (Wine); its settings message:"
  text="$(probe text saver-settings)"
  [ "$text" = "Orbivane has no settings to change." ] || fail "settings message says '$text'"
  click saver-settings-ok
  probe gone saver-settings 20 || fail "the settings message did not go away"
  step "starting the installed screen saver with /S, as Windows' shell does"
  "$HARNESS" "$SYSTEM/Orbivane.scr" /S >"$OUT/saver.out" 2>&1 &
  SAVER_PID=$!
  probe wait saver 60 || fail "the installed screen saver did not start with /S"
else
  step "Run: the screen saver is running full screen (/S)"
  SAVER_PID=""
fi
sleep 1
import -window root "$OUT/saver.png"
# A real mouse move ends it (a few pixels do not).
xdotool mousemove_relative -- 2 1
sleep 1
probe wait saver 1 || fail "a jitter of two pixels ended the screen saver"
xdotool mousemove_relative -- 150 100
xdotool mousemove_relative -- 60 40
probe gone saver 20 || fail "the screen saver did not end on a mouse move"
if [ -n "$SAVER_PID" ]; then
  saver_code=0
  wait "$SAVER_PID" || saver_code=$?
  SAVER_PID=""
  [ "$saver_code" -eq 0 ] || fail "the screen saver's exit code was $saver_code"
fi

step "closing the frame"
click close
code=0
for _ in $(seq 300); do
  kill -0 "$SETUP_PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$SETUP_PID" 2>/dev/null && fail "the program did not end when its frame was closed"
wait "$SETUP_PID" || code=$?
SETUP_PID=""
[ "$code" -eq 0 ] || fail "exit code $code"
step "all checks passed"
