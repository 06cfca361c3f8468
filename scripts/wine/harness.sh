#!/usr/bin/env bash
# harness.sh: runs the project's 32-bit Windows programs under Wine, for ctest
# (it is the win32 build's CMAKE_CROSSCOMPILING_EMULATOR), for the end-to-end
# tests and for people.
#
#   harness.sh [--state DIR] PROGRAM [ARGUMENTS...]
#       Runs PROGRAM (a Unix path to a .exe or .scr) and exits with its exit
#       code.  Its standard output and error reach the caller only after it
#       has ended (through temporary files, so that no Wine helper process
#       ever holds the caller's pipes).  When the caller's standard output and
#       error are the same file, the program's are too, so their order is kept.
#   harness.sh [--state DIR] --session COMMAND [ARGUMENTS...]
#       Runs a Unix COMMAND (a test script) inside the session: DISPLAY,
#       WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, ORBIVANE_WINE_STATE
#       and ORBIVANE_WINE_HARNESS are exported to it, and the session stays up
#       until it ends.  Inside, start Windows programs with
#       "$ORBIVANE_WINE_HARNESS" PROGRAM (a bare wine would let a Wine helper
#       hold the command's output), drive them with xdotool and photograph
#       the screen with "import -window root FILE.png".
#   harness.sh [--state DIR] --init     prepares the prefix and nothing else.
#   harness.sh [--state DIR] --stop     ends the session now, if there is one.
#
# The Windows environment a program gets.  Wine rebuilds windir, temp and tmp
# (TEMP and TMP are the same variables to Windows) from the Unix side, so
# these are asked for through variables of this harness, applied inside
# Windows by the launcher winenv.exe (scripts/wine/winenv.cpp):
#   WINE_SET_<name>=<value>       <name> set to <value>, e.g. WINE_SET_windir=C:\scratch
#   WINE_SETPATH_<name>=<path>    <name> set to the Windows form (Z:\...) of a
#                                 Unix path, e.g. WINE_SETPATH_temp=/work/x/tmp
#   WINE_UNSET=<name>[,<name>...] each removed, e.g. WINE_UNSET=temp,tmp
# Removals come first, so a name both removed and set ends up set.  (A
# launcher rather than `wine cmd /c "set name=value&& program"`: cmd would
# parse the program's arguments again, so quotes, &, ^ and % in them would
# change.  The launcher passes the command line on untouched.)  Every
# other Unix variable passes through Wine unchanged (TZ included: Wine takes
# its time zone from it).  A test sets these in its ctest ENVIRONMENT
# property, or a script sets them before calling the harness.
#
# The state directory (--state, else $ORBIVANE_WINE_STATE, else "wine" in
# the nearest directory above PROGRAM, or above the current directory, that
# holds a CMakeCache.txt, else the source tree's build/win32/wine) keeps:
#   prefix/      the project's own 32-bit Wine prefix, made once: fonts, the
#                virtual desktop, the file types Windows has, no crash dialog;
#   winenv.exe   the launcher, built there by the win32 build;
#   lock         a flock(1) lock: making the prefix and starting or ending the
#                session happen once however many ctest jobs start together;
#   users        held with a shared flock by every run while it lasts;
#   session      what the running session is: its display and process ids.
#
# Knobs: ORBIVANE_WINE_XVFB=1 uses an Xvfb display even when DISPLAY is set;
# ORBIVANE_WINE_LINGER=N keeps an idle session N seconds; ORBIVANE_WINEDEBUG
# replaces WINEDEBUG=-all (e.g. "err+all" to see Wine's errors);
# ORBIVANE_WINE_LAUNCHER names another winenv.exe.
#
# The session.  One prefix has one wineserver and all its programs must draw
# on one X display, so runs share a session: a keeper process (this script
# with the internal command __keeper) that starts Xvfb when DISPLAY is not
# set (or ORBIVANE_WINE_XVFB=1), starts the wineserver and Wine's helper
# processes with their output on /dev/null, and ends all of them, by their
# process ids and through the prefix's own wineserver, once no run has held
# "users" for ORBIVANE_WINE_LINGER seconds (default 20).  It ends nothing
# else.  The first run's display is the session's display.
set -euo pipefail

HARNESS="$(readlink -f "${BASH_SOURCE[0]}")"
HERE="$(dirname "$HARNESS")"
# Raise this when the prefix set-up below changes: prefixes made by an older
# harness are made again.
PREFIX_VERSION=1
LINGER="${ORBIVANE_WINE_LINGER:-20}"
DESKTOP_SIZE=800x600
SCREEN="1024x768x24"

die() {
  echo "harness: $*" >&2
  exit 125
}

# --- Locating the state directory -------------------------------------------

find_build_dir() {
  local d="$1"
  while [ -n "$d" ] && [ "$d" != "/" ]; do
    if [ -f "$d/CMakeCache.txt" ]; then
      echo "$d"
      return 0
    fi
    d="$(dirname "$d")"
  done
  return 1
}

state_for() {
  if [ -n "${STATE:-}" ]; then return 0; fi
  if [ -n "${ORBIVANE_WINE_STATE:-}" ]; then
    STATE="$ORBIVANE_WINE_STATE"
    return 0
  fi
  local build
  if build="$(find_build_dir "$1")"; then
    STATE="$build/wine"
  elif [ -f "$HERE/../../build/win32/CMakeCache.txt" ]; then
    STATE="$(readlink -f "$HERE/../../build/win32")/wine"
  else
    die "no build directory above $1 and no build/win32: give --state DIR or set ORBIVANE_WINE_STATE"
  fi
}

set_paths() {
  mkdir -p "$STATE"
  STATE="$(readlink -f "$STATE")"
  PREFIX="$STATE/prefix"
  LOCK="$STATE/lock"
  USERS="$STATE/users"
  SESSION="$STATE/session"
  LAUNCHER="${ORBIVANE_WINE_LAUNCHER:-$STATE/winenv.exe}"
  export WINEPREFIX="$PREFIX" WINEARCH=win32
  export WINEDEBUG="${ORBIVANE_WINEDEBUG:--all}"
  # No offer to install Mono or Gecko, and no menu entries or file
  # associations written into the user's home directory.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Windows form of an absolute Unix path through drive Z:, which a prefix maps
# to the Unix root.
windows_path() {
  local p
  p="$(readlink -m "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

# --- The lock ----------------------------------------------------------------
# fd 8: "lock" (exclusive, short); fd 7: "users" (shared, for a whole run).
# Every process started from here gets both closed, so no Wine process can
# keep a lock alive after the run that started it.

lock() {
  exec 8>"$LOCK"
  flock 8
}

unlock() {
  flock -u 8
  exec 8>&-
}

# --- Marking the processes of the harness -----------------------------------
# Every Wine process the harness starts, and every process Wine starts from
# it, carries ORBIVANE_WINE_MARK=<token> in its environment, one token per
# session (and one for making the prefix).  Ending them by that mark reaches
# Wine's helper processes, which leave the process tree, and nothing else:
# never a process of another prefix or of anyone else.

new_token() { echo "$1-$$-$(date +%s%N)-$RANDOM"; }

# The ids of the live processes carrying the token, this shell excluded.
marked() {
  local f pid
  grep -lzxF "ORBIVANE_WINE_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | while read -r f; do
    pid="${f#/proc/}"
    pid="${pid%/environ}"
    if [ "$pid" != "$$" ]; then echo "$pid"; fi
  done
}

# Kills the token's processes: the Windows processes first, then the
# wineserver (which leaves orphans hanging if it goes first), then anything
# started in between.
end_marked() {
  local token="$1" server="${2:-}" pid
  [ -n "$token" ] || return 0
  for pid in $(marked "$token"); do
    if [ "$pid" != "$server" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  if [ -n "$server" ] && alive "$server"; then
    kill -TERM "$server" 2>/dev/null || true
    for _ in $(seq 50); do
      alive "$server" || break
      sleep 0.1
    done
  fi
  for pid in $(marked "$token"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# --- The prefix --------------------------------------------------------------

prefix_ready() {
  [ -f "$PREFIX/.orbivane-prefix" ] && [ "$(cat "$PREFIX/.orbivane-prefix")" = "$PREFIX_VERSION" ]
}

registry_file() {
  # HKCR\.scr and scrfile are what Windows registers, so that the shell opens
  # a screen saver with /S as it does there.
  cat <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="$DESKTOP_SIZE"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CLASSES_ROOT\\.scr]
@="scrfile"

[HKEY_CLASSES_ROOT\\scrfile]
@="Screen saver"

[HKEY_CLASSES_ROOT\\scrfile\\shell\\open\\command]
@="\\"%1\\" /S"
EOF
}

# Called with the lock held and no session running.
make_prefix() {
  local log="$STATE/prefix.log" token
  token="$(new_token prefix)"
  echo "harness: making the Wine prefix $PREFIX (once)" >&2
  # A wineserver left from an interrupted attempt would hold the old prefix;
  # it can only be one of this state directory's.
  wineserver -k </dev/null >/dev/null 2>&1 7>&- 8>&- || true
  rm -rf "$PREFIX"
  : >"$log"
  # No display while booting: nothing is drawn, and no X server is needed.
  if ! env -u DISPLAY ORBIVANE_WINE_MARK="$token" wineboot -i </dev/null >>"$log" 2>&1 7>&- 8>&-; then
    end_marked "$token"
    cat "$log" >&2
    die "wineboot failed for $PREFIX"
  fi
  local fonts="$PREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null ||
    echo "harness: no fonts in /usr/share/wine/fonts (package fonts-wine)" >&2
  registry_file >"$STATE/prefix.reg"
  if ! env -u DISPLAY ORBIVANE_WINE_MARK="$token" wine regedit /S "$(windows_path "$STATE/prefix.reg")" \
    </dev/null >>"$log" 2>&1 7>&- 8>&-; then
    end_marked "$token"
    cat "$log" >&2
    die "regedit failed for $PREFIX"
  fi
  # The registry reaches the disk when the wineserver ends by itself.
  wineserver -w </dev/null >>"$log" 2>&1 7>&- 8>&- || true
  end_marked "$token"
  echo "$PREFIX_VERSION" >"$PREFIX/.orbivane-prefix"
}

# --- The session -------------------------------------------------------------

read_session() {
  S_KEEPER="" S_TOKEN="" S_DISPLAY="" S_XVFB="" S_SERVER=""
  [ -f "$SESSION" ] || return 1
  # shellcheck disable=SC1090
  . "$SESSION"
  [ -n "$S_KEEPER" ] && [ -n "$S_TOKEN" ]
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

session_alive() {
  read_session || return 1
  alive "$S_KEEPER" && alive "$S_SERVER" && { [ -z "$S_XVFB" ] || alive "$S_XVFB"; }
}

# With the lock held.  Ends the session the session file names, whether its
# keeper is alive or not, and removes the file.  A keeper that is still
# alive may only get to its own stop later; by then it finds nothing of its
# own left, and it never touches another session's processes.
end_session() {
  if read_session; then
    if alive "$S_KEEPER"; then kill -TERM "$S_KEEPER" 2>/dev/null || true; fi
    end_marked "$S_TOKEN" "$S_SERVER"
    if alive "$S_XVFB"; then kill -TERM "$S_XVFB" 2>/dev/null || true; fi
  fi
  rm -f "$SESSION" "$SESSION.ready"
}

# With the lock held.
start_session() {
  end_session
  local display=""
  if [ -n "${DISPLAY:-}" ] && [ "${ORBIVANE_WINE_XVFB:-0}" != 1 ]; then display="$DISPLAY"; fi
  setsid "$HARNESS" --state "$STATE" __keeper "$display" \
    </dev/null >>"$STATE/session.log" 2>&1 7>&- 8>&- &
  local keeper=$!
  for _ in $(seq 600); do
    if [ -f "$SESSION.ready" ]; then break; fi
    alive "$keeper" || break
    sleep 0.1
  done
  session_alive || {
    tail -n 20 "$STATE/session.log" >&2 || true
    die "the Wine session did not start (see $STATE/session.log)"
  }
}

# The keeper: runs detached in its own session with its output in
# session.log.  It ends what it started: the processes marked with its token,
# its wineserver and its Xvfb, by their ids.
keeper() {
  local display="$1" xvfb="" server="" token
  local dfile="$STATE/display.$$"
  token="$(new_token session)"

  stop() {
    trap - TERM INT HUP
    end_marked "$token" "$server"
    if [ -n "$xvfb" ]; then
      kill -TERM "$xvfb" 2>/dev/null || true
      wait "$xvfb" 2>/dev/null || true
    fi
    rm -f "$dfile"
    echo "$(date '+%F %T') session $$ ended"
  }
  # Removes the session file only while it is still this keeper's.
  forget() {
    if read_session && [ "$S_KEEPER" = "$$" ]; then rm -f "$SESSION" "$SESSION.ready"; fi
  }
  trap 'stop; exit 0' TERM INT HUP

  echo "$(date '+%F %T') session $$ starting"
  if [ -z "$display" ]; then
    rm -f "$dfile"
    # -displayfd: Xvfb picks a free display and writes its number once it
    # accepts connections, so parallel builds never race for one.
    Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp 3>"$dfile" &
    xvfb=$!
    for _ in $(seq 200); do
      if [ -s "$dfile" ] && grep -q '^[0-9][0-9]*$' "$dfile"; then break; fi
      alive "$xvfb" || {
        echo "Xvfb failed"
        exit 1
      }
      sleep 0.1
    done
    display=":$(head -n1 "$dfile")"
    [ "$display" != ":" ] || {
      echo "Xvfb gave no display"
      stop
      exit 1
    }
  fi
  export DISPLAY="$display"

  ORBIVANE_WINE_MARK="$token" wineserver -f -p </dev/null >/dev/null 2>&1 &
  server=$!
  # Wine's helper processes (services, the desktop and the rest) start with
  # the first program and keep its standard handles; start them here, on
  # /dev/null, so that they never hold a test's output.
  if [ -f "$LAUNCHER" ]; then
    ORBIVANE_WINE_MARK="$token" wine "$LAUNCHER" --warm-up </dev/null >/dev/null 2>&1 || true
  else
    ORBIVANE_WINE_MARK="$token" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi

  {
    echo "S_KEEPER=$$"
    echo "S_TOKEN=$token"
    echo "S_DISPLAY=$display"
    echo "S_XVFB=$xvfb"
    echo "S_SERVER=$server"
  } >"$SESSION.new"
  mv "$SESSION.new" "$SESSION"
  : >"$SESSION.ready"
  echo "$(date '+%F %T') session $$ on display $display"

  local idle=0
  while sleep 1; do
    if ! alive "$server" || { [ -n "$xvfb" ] && ! alive "$xvfb"; }; then
      echo "$(date '+%F %T') a session process died"
      break
    fi
    lock
    if ! read_session || [ "$S_KEEPER" != "$$" ]; then
      # Ended by someone else (--stop, or a run that found it broken).
      unlock
      stop
      exit 0
    fi
    if flock -n -x 7 7>"$USERS"; then
      idle=$((idle + 1))
    else
      idle=0
    fi
    if [ "$idle" -ge "$LINGER" ]; then
      forget
      stop
      unlock
      exit 0
    fi
    unlock
  done
  lock
  forget
  stop
  unlock
}

# With the lock held: a prefix and a live session, then this run joins it.
join_session() {
  if ! prefix_ready; then
    end_session
    make_prefix
  fi
  session_alive || start_session
  read_session
  exec 7>"$USERS"
  flock -s 7
}

# --- Running a program -------------------------------------------------------

wants_environment() {
  [ -n "${WINE_UNSET:-}" ] && return 0
  local name
  for name in $(compgen -e); do
    case "$name" in WINE_SET_* | WINE_SETPATH_*) return 0 ;; esac
  done
  return 1
}

# The program this run started, if it is still running (a run that is ended
# early ends it).  With the launcher, the job the launcher made takes the
# Windows program down with it.
end_child() {
  if [ -n "${RUN_CHILD:-}" ] && alive "$RUN_CHILD"; then kill -KILL "$RUN_CHILD" 2>/dev/null || true; fi
}

run_program() {
  local program="$1"
  shift
  [ -e "$program" ] || die "no such program: $program"

  local -a command
  if wants_environment; then
    [ -f "$LAUNCHER" ] || die "the launcher $LAUNCHER is not built (target wine_launcher)"
    local name
    for name in $(compgen -e); do
      case "$name" in
        WINE_SETPATH_*) export "WINE_SET_${name#WINE_SETPATH_}=$(windows_path "${!name}")" ;;
      esac
    done
    command=(wine "$LAUNCHER" "$(windows_path "$program")" "$@")
  else
    command=(wine "$program" "$@")
  fi

  # Globals, not locals: the EXIT trap runs after this function has returned.
  RUN_OUT="$(mktemp "${TMPDIR:-/tmp}/orbivane-wine-out.XXXXXX")"
  RUN_ERR="$RUN_OUT"
  if ! [ /dev/stdout -ef /dev/stderr ]; then
    RUN_ERR="$(mktemp "${TMPDIR:-/tmp}/orbivane-wine-err.XXXXXX")"
  fi
  RUN_CHILD=""
  trap 'end_child; rm -f "$RUN_OUT" "$RUN_ERR"' EXIT
  trap 'end_child; exit 143' TERM INT HUP

  local rc=0
  if [ "$RUN_ERR" = "$RUN_OUT" ]; then
    DISPLAY="$S_DISPLAY" ORBIVANE_WINE_MARK="$S_TOKEN" "${command[@]}" >"$RUN_OUT" 2>&1 7>&- 8>&- &
  else
    DISPLAY="$S_DISPLAY" ORBIVANE_WINE_MARK="$S_TOKEN" "${command[@]}" >"$RUN_OUT" 2>"$RUN_ERR" 7>&- 8>&- &
  fi
  RUN_CHILD=$!
  wait "$RUN_CHILD" || rc=$?
  RUN_CHILD=""
  cat "$RUN_OUT"
  if [ "$RUN_ERR" != "$RUN_OUT" ]; then cat "$RUN_ERR" >&2; fi
  return "$rc"
}

# --- Command line ------------------------------------------------------------

STATE=""
if [ "${1:-}" = "--state" ]; then
  [ $# -ge 2 ] || die "--state needs a directory"
  STATE="$2"
  shift 2
fi
[ $# -ge 1 ] || die "usage: harness.sh [--state DIR] PROGRAM [ARGS...] | --session COMMAND... | --init | --stop"

case "$1" in
  __keeper)
    set_paths
    keeper "${2:-}"
    ;;
  --init)
    state_for "$PWD"
    set_paths
    lock
    prefix_ready || { end_session; make_prefix; }
    unlock
    ;;
  --stop)
    state_for "$PWD"
    set_paths
    lock
    end_session
    unlock
    ;;
  --session)
    shift
    [ $# -ge 1 ] || die "--session needs a command"
    state_for "$PWD"
    set_paths
    lock
    join_session
    unlock
    # The mark too, so that whatever the command leaves running is ended with
    # the session.
    export DISPLAY="$S_DISPLAY" ORBIVANE_WINE_STATE="$STATE" ORBIVANE_WINE_HARNESS="$HARNESS"
    export ORBIVANE_WINE_MARK="$S_TOKEN"
    rc=0
    "$@" 8>&- || rc=$?
    exit "$rc"
    ;;
  -*)
    die "unknown option $1"
    ;;
  *)
    program="$(readlink -f "$1")" || die "no such program: $1"
    shift
    state_for "$(dirname "$program")"
    set_paths
    lock
    join_session
    unlock
    rc=0
    run_program "$program" "$@" || rc=$?
    exit "$rc"
    ;;
esac
