#!/usr/bin/env bash
# The Wine session of one test run: a prefix (made once, kept in the build folder) and one
# persistent wineserver for the whole run, which keeps HKLM\HARDWARE (volatile) and the
# COM port links in place from one test to the next.
#
#   wine_session.sh start|stop       (WINEPREFIX names the prefix)
#
# Exit code 77 (a skipped test) when Wine is not installed.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the prefix}"
export WINEDEBUG=-all
# The null graphics driver: windows exist, nothing is drawn, no display is needed.
unset DISPLAY WAYLAND_DISPLAY

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "Wine is not installed (scripts/ensure-deps.sh installs it): the runs under Wine are skipped"
  exit 77
fi

case ${1:-} in
  start)
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/.corvexia-made" ]; then
      rm -rf "$WINEPREFIX"
      # No Mono or Gecko: nothing here needs them, and there is no network to fetch them.
      WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot -i >"$WINEPREFIX.boot.log" 2>&1
      # The null graphics driver goes into the registry before anything of the test run
      # starts: the desktop process, started with the first program of a session, keeps
      # the driver it found, and a window made under a failed one is never listed.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$WINEPREFIX.boot.log" 2>&1
      # Ended cleanly, the server writes the new registry out.
      wineserver -k
      touch "$WINEPREFIX/.corvexia-made"
    fi
    # A server of a run that was broken off outlives its last program by a minute, and a
    # second one is not started beside it: it is ended first.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Its own session: a hang-up of the caller's terminal does not end it.
    setsid wineserver -p60 </dev/null >>"$WINEPREFIX.server.log" 2>&1 ||
      { echo "wineserver did not start (see $WINEPREFIX.server.log)"; exit 1; }
    # The services Wine starts here live on with whatever output they were given: not
    # the test's, which would then stay open until they end.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$WINEPREFIX.server.log" 2>&1
    echo "Wine $(wine --version) in $WINEPREFIX"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine_session.sh start|stop" >&2
    exit 2
    ;;
esac
