#!/usr/bin/env bash
# One run of a Windows program of Corvexia under Wine against the simulated target. The
# target's pseudo-terminal becomes a COM port through a link in $WINEPREFIX/dosdevices,
# listed under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM as the system's drivers list theirs.
# Each case has COM ports of its own, so the cases run side by side in one Wine session
# (wine_session.sh).
#
#   wine_run.sh CASE
#
# From the environment: WINEPREFIX; CORVEXIA_TARGET (corvexia-target); CORVEXIA_EXAMPLES;
# CORVEXIA_WIN32_TOOLS (the Qt-free 32-bit build: corvexia-cli, corvexia-ports,
# corvexia-end-session); CORVEXIA_WINDOWS_BUILD (where make windows leaves its zips).
# Exit code 77 (skipped) when what the case runs has not been built.
set -euo pipefail
case=${1:?usage: wine_run.sh CASE}
: "${WINEPREFIX:?}" "${CORVEXIA_TARGET:?}" "${CORVEXIA_EXAMPLES:?}" "${CORVEXIA_WIN32_TOOLS:?}" "${CORVEXIA_WINDOWS_BUILD:?}"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d /tmp/corvexia-wine.XXXXXX)
pids=()
links=()
values=()
own_server=
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for link in "${links[@]}"; do rm -f "$link"; done
  if [ -n "$own_server" ]; then
    # Ended before its prefix goes, which it would otherwise write to as it ends.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  else
    for value in "${values[@]}"; do
      wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$value" /f >/dev/null 2>&1 </dev/null || true
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case): $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }
  done
  exit 1
}

skip() {
  echo "SKIPPED ($case): $*"
  exit 77
}

# A Windows path for a file of this machine: Wine's drive Z: is the root.
winpath() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

# port NUMBER TARGET: COM<NUMBER> is the target's terminal, listed in the registry.
port() {
  local number=$1 terminal=$2 link=$WINEPREFIX/dosdevices/com$1
  ln -sfn "$terminal" "$link"
  links+=("$link")
  values+=("\\Device\\CorvexiaTest$number")
  wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\CorvexiaTest$number" /d "COM$number" /f >/dev/null 2>&1 </dev/null
}

# start_target OPTIONS...: the simulated target on a terminal of its own, whose name goes
# into terminal; it ends after one conversation, or after $conversations. Its output goes
# to $work/target.out, or to $work/$target_name.out where a case has more than one.
start_target() {
  local name=${target_name:-target}
  "$CORVEXIA_TARGET" "$@" --conversations "${conversations:-1}" --ping-timeout-ms 60000 --link "$work/$name.link" \
    >"$work/$name.out" 2>"$work/$name.err" &
  target_started "$name"
}

# start_deaf_target: a fake target that asks for the Flash, sends a burst of
# acknowledgements and then reads nothing more (deaf_target.py), on a terminal of its own.
start_deaf_target() {
  python3 "$(dirname "$0")/deaf_target.py" "$work/target.link" >"$work/target.out" 2>"$work/target.err" &
  target_started
}

# target_started [NAME]: the target just started in the background has made its terminal,
# whose name goes into terminal.
target_started() {
  local out=$work/${1:-target}.out
  target_pid=$!
  pids+=("$target_pid")
  for _ in $(seq 100); do grep -q '^PTY ' "$out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^PTY ' "$out" || fail "the target did not start"
  terminal=$(sed -n 's/^PTY //p' "$out")
}

# wait_target EXIT: the target's conversation ends within a minute, with that exit code.
wait_target() {
  local expected=$1 pid=$target_pid status=
  for _ in $(seq 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e; wait "$pid"; status=$?; set -e
      break
    fi
    sleep 0.1
  done
  [ -n "$status" ] || fail "the conversation did not end within a minute"
  [ "$status" -eq "$expected" ] || fail "target exit $status, expected $expected"
}

expect_summary() {
  local out=$work/${target_name:-target}.out
  for line in "$@"; do grep -qx "$line" "$out" || fail "the target's summary lacks '$line'"; done
}

# cli_loses_port N: corvexia-cli programs the ATmega128 image on COMN, whose line goes
# during the transfer: it ends with 1 and tells the loss of the port once.
cli_loses_port() {
  set +e
  timeout 60 wine "$program" -P "COM$1" -f "$(winpath "$examples/atmega128_table.hex")" >"$work/cli.out" 2>"$work/cli.err"
  local status=$?
  set -e
  [ "$status" -eq 1 ] || fail "corvexia-cli exited $status, expected 1"
  [ "$(tr -d '\r' <"$work/cli.err" | grep -c "error: Port COM$1 lost: ")" -eq 1 ] || fail "the loss was not told exactly once"
}

# same_flash HEX SIZE FILE: what the target holds is the HEX file as srec_cat decodes it.
same_flash() {
  srec_cat "$1" -intel -fill 0xFF 0 "$2" -o "$work/expected.bin" -binary
  cmp "$work/expected.bin" "$3" || fail "the target's Flash differs from $1"
}

# tool PATH: a program of the Qt-free 32-bit build, into program.
tool() {
  program=$CORVEXIA_WIN32_TOOLS/$1
  [ -f "$program" ] || skip "no $program (make cross-win32 builds it)"
}

# unpack_window BITS: the window from its zip, unpacked into a folder of its own as an
# operator would; the folder goes into app.
unpack_window() {
  local zip=$CORVEXIA_WINDOWS_BUILD/corvexia-windows-${1}bit.zip
  [ -f "$zip" ] || skip "no $zip: without a Qt kit for Windows (CORVEXIA_WINDOWS_QT) the Windows window is skipped"
  python3 -m zipfile -e "$zip" "$work/app"
  app=$work/app/corvexia-win$1
}

# window BITS DEVICE HEX FLASH_SIZE PORT [TARGET OPTIONS...]: the window unpacked from
# its zip programs the target through COM<PORT>, with its settings beside it.
window() {
  local bits=$1; shift
  unpack_window "$bits"
  window_at "$app/corvexia.exe" "$app/corvexia.INI" "$@"
}

# session_start NAME EXE [ARGUMENTS...]: the window EXE, started by corvexia-end-session
# with the native platform plugin (real windows, which the end of the session reaches);
# its output goes to $work/NAME.out and NAME.err.
declare -A sessions
session_start() {
  local name=$1; shift
  tool tests/wine/corvexia-end-session.exe
  rm -f "$work/$name-now"
  QT_QPA_PLATFORM=windows wine "$program" "$(winpath "$work/$name-now")" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sessions[$name]=$!
  pids+=("$!")
}

# session_end NAME: the session of that window ends, as at a logoff, once the window has
# shown itself; it must not have ended on its own before.
session_end() {
  touch "$work/$1-now"
  set +e; wait "${sessions[$1]}"; local status=$?; set -e
  [ "$status" -eq 0 ] || fail "ending the session of $1 failed ($status)"
}

# write_settings SETTINGS HEX PORT: the window's settings file, with the Flash file HEX
# and the port COM<PORT>, a comment and a key of the operator's own.
write_settings() {
  local settings=$1 hex=$2 number=$3
  mkdir -p "$(dirname "$settings")"
  cat >"$settings" <<INI
; kept by Corvexia: comments and keys it does not know stay as they are
[Form]
Top=0
Left=0
[Comm]
Port=COM$number
BaudRate ItemIndex=2
Site=bench 4
[File]
Flash Dir=$(winpath "$hex")
EEprom Dir=
[Protocol]
Reset=RESET
INI
}

# expect_settings SETTINGS LINE...: the settings file holds each line.
expect_settings() {
  local settings=$1; shift
  for line in "$@"; do
    grep -qxF "$line" <(tr -d '\r' <"$settings") || fail "settings file lacks '$line'"
  done
}

# window_at EXE SETTINGS DEVICE HEX FLASH_SIZE PORT [TARGET OPTIONS...]: the window EXE
# (a path Wine takes: this machine's or a Windows one) programs the target through
# COM<PORT>, starting from the settings file SETTINGS (this machine's path); then the
# session ends, as at a logoff, and the window must have written its settings by the time
# it answers; with settings_written=no it must have left them as they were.
window_at() {
  local exe=$1 settings=$2 device=$3 hex=$4 size=$5 number=$6; shift 6
  tool tests/wine/corvexia-end-session.exe
  start_target --device "$device" --flash --flash-out "$work/flash.bin" --format bin "$@"
  port "$number" "$terminal"
  write_settings "$settings" "$hex" "$number"
  [ "${settings_written:-yes}" = yes ] || { cp "$settings" "$work/settings.before"; chmod a-w "$settings"; }
  session_start end-session "$exe"
  wait_target "${expect_target_exit:-0}"
  sleep 0.3
  session_end end-session
  if [ "${settings_written:-yes}" != yes ]; then
    cmp -s "$work/settings.before" "$settings" || fail "the read-only settings file was changed"
    return
  fi
  expect_settings "$settings" "Port=COM$number" "BaudRate ItemIndex=2" "BaudRate=38400" "Site=bench 4" \
    "Caption=Corvexia V1.02" "; kept by Corvexia: comments and keys it does not know stay as they are"
}

# wait_flash HEX SIZE: within a minute the target holds what HEX says (it writes its Flash
# file after each conversation).
wait_flash() {
  srec_cat "$1" -intel -fill 0xFF 0 "$2" -o "$work/expected.bin" -binary
  for _ in $(seq 600); do cmp -s "$work/expected.bin" "$work/flash.bin" && return; sleep 0.1; done
  fail "the target's Flash is not $1"
}

# reset_line: the reset text on the target's line, as the window's Reset button sends it;
# written by a second opener of the terminal, which the window holds.
reset_line() {
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY); os.write(fd, b"RESET")' "$terminal"
}

# second_start BITS DEVICE HEX FLASH_SIZE PORT: the window unpacked from its zip programs
# the target through COM<PORT> with HEX. A second start of it with another HEX file hands
# that file over and ends at once with exit code 0; the window takes it as a dropped file,
# so that after a reset the board gets the new image byte for byte. A start with
# --new-window has a window of its own. At the end of the session the window keeps the
# new file in its settings.
second_start() {
  local bits=$1 device=$2 hex=$3 size=$4 number=$5
  unpack_window "$bits"
  local exe=$app/corvexia.exe second=$work/second.hex
  # Every byte changed, in the same pages: the board then holds the second image alone.
  srec_cat "$hex" -intel -xor 0xA5 -o "$second" -intel -address-length=2 -obs=16
  conversations=2 start_target --device "$device" --flash --flash-out "$work/flash.bin" --format bin
  port "$number" "$terminal"
  write_settings "$app/corvexia.INI" "$hex" "$number"
  session_start end-session "$exe"
  wait_flash "$hex" "$size"

  set +e
  QT_QPA_PLATFORM=windows timeout 30 wine "$exe" "$(winpath "$second")" >"$work/second.out" 2>"$work/second.err"
  local status=$?
  set -e
  [ "$status" -eq 0 ] || fail "the second start exited $status, expected 0 at once"
  reset_line
  wait_target 0
  expect_summary "${clean[@]}"
  same_flash "$second" "$size" "$work/flash.bin"

  # Its saved port is held by the window, so it would take the system's first free one,
  # which would be another case's: it is given a port that is nobody's.
  session_start new-window "$exe" --new-window --port "COM$((number + 40))"
  sleep 2
  session_end new-window
  # Last, so that its settings are the ones kept.
  session_end end-session
  expect_settings "$app/corvexia.INI" "Flash Dir=$(winpath "$second")" "Port=COM$number" "Caption=Corvexia V1.02"
}

# own_prefix: a new Wine prefix for this case alone, as a machine that has never seen
# Corvexia, with a server of its own that keeps HKLM\HARDWARE until the case ends.
own_prefix() {
  export WINEPREFIX=$work/prefix
  WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot -i >"$work/boot.log" 2>&1 </dev/null || fail "wineboot failed"
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$work/boot.log" 2>&1 </dev/null
  # Wine passes for Windows 7 by default, which the installer refuses: Qt needs 8.1.
  wine winecfg -v win10 >>"$work/boot.log" 2>&1 </dev/null
  wineserver -w
  setsid wineserver -p60 </dev/null >>"$work/boot.log" 2>&1 || fail "wineserver did not start"
  own_server=yes
}

# registry KEY VALUE [/reg:32|/reg:64]: the value's data as reg query shows it, or
# nothing ((Default) is the key's own value); in the given view of the registry (wine reg alone sees the 32-bit one).
registry() {
  local -a value=(/v "$2")
  [ "$2" = "(Default)" ] && value=(/ve)
  { wine reg query "$1" "${value[@]}" ${3:+"$3"} 2>/dev/null </dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# installed BITS DEVICE HEX EEPROM_HEX PORT OPTIONS...: the installer of that word size,
# silently into a prefix of the case's own with the given options; then the installed
# command line programs the target byte for byte, found by PATH when /ADDTOPATH was given,
# and the installed window programs it with its settings in the user's profile; then a
# silent uninstall leaves nothing of the program but those settings.
installed() {
  local bits=$1 device=$2 hex=$3 eeprom=$4 number=$5; shift 5
  local setup=$CORVEXIA_WINDOWS_BUILD/corvexia-setup-${bits}bit.exe
  [ -f "$setup" ] || skip "no $setup: without a Qt kit for Windows (CORVEXIA_WINDOWS_QT) the installers are skipped"
  command -v wineboot >/dev/null || skip "Wine is not installed (scripts/ensure-deps.sh installs it)"
  own_prefix
  local folder="Program Files" uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvexia'
  [ "$bits" = 32 ] && folder="Program Files (x86)"
  local dir="$WINEPREFIX/drive_c/$folder/Corvexia" windows_dir="C:\\$folder\\Corvexia"
  local shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvexia.lnk"
  local profile="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Corvexia"
  wine "$setup" /S "$@" >"$work/setup.out" 2>&1 </dev/null || fail "the installer exited $?"
  for file in corvexia.exe corvexia-cli.exe uninstall.exe platforms/qwindows.dll licenses/NOTICES.txt licenses/LGPL-3.0.txt; do
    [ -f "$dir/$file" ] || fail "not installed: $folder/Corvexia/$file"
  done
  # The notices name what was shipped, every blank filled in.
  tr -d '\r' <"$dir/licenses/NOTICES.txt" | grep -qE '^Qt [0-9]+\.[0-9]+\.[0-9]+ \(' || fail "NOTICES.txt names no Qt version"
  ! grep -q '@[A-Z_]*@' "$dir/licenses/NOTICES.txt" || fail "NOTICES.txt has blanks left"
  [ -f "$shortcut" ] || fail "no Start menu entry"
  [ "$(registry "$uninstall_key" DisplayVersion "/reg:$bits")" = 1.02 ] || fail "not listed among the installed programs"
  local path_entry hex_type
  path_entry=$(registry 'HKCU\Environment' Path)
  hex_type=$(registry 'HKLM\Software\Classes\.hex' '(Default)')
  if [[ " $* " == *" /ADDTOPATH "* ]]; then
    [[ ";$path_entry;" == *";$windows_dir;"* ]] || fail "the user's PATH lacks the program's folder: $path_entry"
  else
    [[ "$path_entry" != *Corvexia* ]] || fail "PATH changed without /ADDTOPATH: $path_entry"
  fi
  if [[ " $* " == *" /ASSOCIATE "* ]]; then
    [ "$hex_type" = Corvexia.HexFile ] || fail ".hex is not Corvexia's: '$hex_type'"
    registry 'HKLM\Software\Classes\Corvexia.HexFile\shell\open\command' '(Default)' |
      grep -qF "\"$windows_dir\\corvexia.exe\" \"%1\"" || fail "no open command for .hex"
  else
    [ "$hex_type" != Corvexia.HexFile ] || fail ".hex associated without /ASSOCIATE"
  fi

  # The command line, from any folder when it is on the PATH.
  start_target --device "$device" --flash --eeprom --flash-out "$work/flash.bin" --eeprom-out "$work/eeprom.bin" \
    --format bin
  port "$number" "$terminal"
  local -a cli=("$windows_dir\\corvexia-cli.exe")
  [[ " $* " == *" /ADDTOPATH "* ]] && cli=(cmd /c corvexia-cli)
  (cd "$work" && wine "${cli[@]}" -P "COM$number" -f "$(winpath "$hex")" -e "$(winpath "$eeprom")" \
    >"$work/cli.out" 2>"$work/cli.err" </dev/null) || fail "the installed corvexia-cli exited $?"
  wait_target 0
  expect_summary "${clean[@]}"
  local size=32768
  [ "$device" = ATmega128 ] && size=131072
  same_flash "$hex" "$size" "$work/flash.bin"
  # Both parts have an EEPROM of a 32nd of their Flash.
  same_flash "$eeprom" "$((size / 32))" "$work/eeprom.bin"

  # The window's first run, started with a HEX file as Explorer starts it for one, on a
  # machine whose only port is the target's: its new settings file lands in the profile,
  # with CR LF line breaks and the file's path in backslashes.
  wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1 </dev/null
  start_target --device "$device" --flash --flash-out "$work/flash.bin" --format bin
  port "$((number + 1))" "$terminal"
  session_start end-session "$windows_dir\\corvexia.exe" "$(winpath "$hex")"
  wait_target 0
  session_end end-session
  same_flash "$hex" "$size" "$work/flash.bin"
  [ -f "$profile/corvexia.INI" ] || fail "the installed window wrote no settings to %APPDATA%\\Corvexia"
  for line in "Port=COM$((number + 1))" "Flash Dir=$(winpath "$hex")" "Caption=Corvexia V1.02"; do
    grep -qxF "$line" <(tr -d '\r' <"$profile/corvexia.INI") || fail "the new settings file lacks '$line'"
  done
  ! grep -q $'[^\r]$' "$profile/corvexia.INI" || fail "the new settings file has lines without CR LF"

  # Then from settings in the profile, which it reads there and writes back.
  window_at "$windows_dir\\corvexia.exe" "$profile/corvexia.INI" "$device" "$hex" "$size" "$((number + 2))"
  expect_summary "${clean[@]}"
  same_flash "$hex" "$size" "$work/flash.bin"
  [ ! -e "$dir/corvexia.INI" ] || fail "the installed window wrote its settings under Program Files"

  # The uninstaller copies itself away and ends at once; the copy removes the program.
  wine "$dir/uninstall.exe" /S >"$work/uninstall.out" 2>&1 </dev/null || fail "the uninstaller exited $?"
  for _ in $(seq 300); do
    [ -e "$dir" ] || [ -n "$(registry "$uninstall_key" DisplayVersion "/reg:$bits")" ] || break
    sleep 0.1
  done
  [ ! -e "$dir" ] || fail "left behind in $folder/Corvexia: $(cd "$dir" && find . | head -n 5 | tr '\n' ' ')"
  [ ! -e "$shortcut" ] || fail "the Start menu entry is left"
  [ -z "$(registry "$uninstall_key" DisplayVersion "/reg:$bits")" ] || fail "still listed among the installed programs"
  [[ "$(registry 'HKCU\Environment' Path)" != *Corvexia* ]] || fail "the PATH entry is left"
  [ "$(registry 'HKLM\Software\Classes\.hex' '(Default)')" != Corvexia.HexFile ] || fail ".hex is still Corvexia's"
  [ -z "$(registry 'HKLM\Software\Classes\Corvexia.HexFile\shell\open\command' '(Default)')" ] ||
    fail "the HEX file type is left"
  grep -qxF "Caption=Corvexia V1.02" <(tr -d '\r' <"$profile/corvexia.INI") || fail "the user's settings were removed"
}

examples=$CORVEXIA_EXAMPLES
clean=("end: complete" "errors: 0" "unexpected bytes: 0" "refusals: 0")
case $case in
  # The registry's ports in its order: listed by the command line, and looked at by the
  # port lister without an open: Windows shows no holder or missing device without one
  # but another Corvexia's mutex, so both are "available" until they are opened.
  ports-listing)
    tool corvexia-cli.exe
    port 21 /dev/null
    port 22 "$work/nothing-here"
    wine "$program" --list-ports >"$work/cli.out" 2>"$work/cli.err" || fail "corvexia-cli --list-ports failed"
    tr -d '\r' <"$work/cli.out" | grep -E '^COM2[12]\b' >"$work/ours.out" || true
    printf 'COM21\t\\Device\\CorvexiaTest21\t\t\t\nCOM22\t\\Device\\CorvexiaTest22\t\t\t\n' | cmp -s - "$work/ours.out" ||
      fail "unexpected listing by corvexia-cli"
    tool serial/corvexia-ports.exe
    wine "$program" >"$work/ports.out" 2>"$work/ports.err" || fail "corvexia-ports failed"
    tr -d '\r' <"$work/ports.out" | grep -E '^COM2[12]\b' >"$work/ours.out" || true
    printf 'COM21\tavailable\nCOM22\tavailable\n' | cmp -s - "$work/ours.out" || fail "unexpected listing by corvexia-ports"
    ;;

  # One board byte for byte, Flash and EEPROM; port names are case-insensitive, and COM10
  # on is opened through \\.\.
  cli-com12-lower-case)
    tool corvexia-cli.exe
    start_target --device ATmega32 --flash --eeprom --flash-out "$work/flash.bin" --eeprom-out "$work/eeprom.bin" \
      --format bin
    port 12 "$terminal"
    wine "$program" -P com12 -f "$(winpath "$examples/atmega32_data.hex")" \
      -e "$(winpath "$examples/atmega32_data_eeprom.hex")" >"$work/cli.out" 2>"$work/cli.err" ||
      fail "corvexia-cli exited $?"
    wait_target 0
    expect_summary "${clean[@]}"
    same_flash "$examples/atmega32_data.hex" 32768 "$work/flash.bin"
    same_flash "$examples/atmega32_data_eeprom.hex" 1024 "$work/eeprom.bin"
    ;;

  # A line pulled mid-transfer: told once, exit code 1.
  cli-line-pulled)
    tool corvexia-cli.exe
    start_target --device ATmega128 --flash --drop-after-records 3
    port 13 "$terminal"
    cli_loses_port 13
    wait_target 3
    ;;

  # A target that stops reading while page records are on their way: the write that
  # cannot finish ends, and the port is lost, told once, exit code 1, as on Linux.
  cli-target-stops-reading)
    tool corvexia-cli.exe
    start_deaf_target
    port 15 "$terminal"
    cli_loses_port 15
    ;;

  # A second Ctrl-C while the first one's clean end waits for that write: the program
  # ends at once, as interrupted (exit code 130), as on Linux.
  cli-second-ctrl-c)
    tool corvexia-cli.exe
    start_deaf_target
    port 16 "$terminal"
    # At 9600 bit/s the write waits 1.5 s before the port counts as lost.
    wine "$program" -P COM16 -b 9600 --transfer-timeout 30 -f "$(winpath "$examples/atmega128_table.hex")" \
      >"$work/cli.out" 2>"$work/cli.err" &
    cli=$!
    pids+=("$cli")
    for _ in $(seq 200); do grep -q '^deaf' "$work/target.out" && break; sleep 0.05; done
    grep -q '^deaf' "$work/target.out" || fail "the target did not stop reading"
    sleep 0.2
    windows_pid=$(pgrep -f "^[^ ]*corvexia-cli.exe -P COM16 ") || fail "corvexia-cli.exe is not running"
    kill -INT "$windows_pid"
    sleep 0.2
    kill -INT "$windows_pid"
    set +e; wait "$cli"; status=$?; set -e
    [ "$status" -eq 130 ] || fail "corvexia-cli exited $status after a second Ctrl-C, expected 130"
    ;;

  # At a TERM=dumb terminal plain lines, as on Linux: no redraw of the progress block
  # (Wine's console, which draws with cursor movements of its own, moves no line up).
  cli-dumb-terminal)
    tool corvexia-cli.exe
    start_target --device ATmega32 --flash
    port 17 "$terminal"
    TERM=dumb timeout 60 script -qfec "wine '$program' -P COM17 -f '$(winpath "$examples/atmega32_data.hex")'" \
      "$work/terminal.out" >/dev/null 2>&1 </dev/null || fail "corvexia-cli exited $?"
    wait_target 0
    # Without the console's own sequences, between whose characters ours arrive split.
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/terminal.out" >"$work/ours.out"
    grep -q 'RESULT.*programmed' "$work/ours.out" || fail "the result did not reach the terminal"
    ! grep -q $'\e\\[J' "$work/ours.out" || fail "the progress block was redrawn on a TERM=dumb terminal"
    ;;

  # A second program on a port that one holds is refused, although Wine lets a second
  # process open a port that one has opened without sharing.
  cli-busy-port)
    tool corvexia-cli.exe
    # A slow line keeps the first one busy for seconds.
    start_target --device ATmega128 --flash --baud 9600 --drop-after-records 40
    port 14 "$terminal"
    hex=$(winpath "$examples/atmega128_table.hex")
    wine "$program" -P COM14 -f "$hex" >"$work/first.out" 2>"$work/first.err" &
    first=$!
    pids+=("$first")
    for _ in $(seq 200); do grep -q 'Flash 0%' "$work/first.err" && break; sleep 0.05; done
    grep -q 'Flash 0%' "$work/first.err" || fail "the first corvexia-cli did not start programming"
    set +e
    timeout 20 wine "$program" -P COM14 -f "$hex" >"$work/second.out" 2>"$work/second.err"
    status=$?
    set -e
    [ "$status" -eq 4 ] || fail "the second corvexia-cli exited $status, expected 4"
    kill -0 "$first" 2>/dev/null || fail "the first corvexia-cli did not keep the port"
    ;;

  # One port however it is spelt: a usage error before any port is opened, not a second
  # open that finds the port busy.
  cli-same-port-spellings)
    tool corvexia-cli.exe
    hex=$(winpath "$examples/atmega32_data.hex")
    for pair in "COM3 com3" '\\.\COM3 COM3' "COM3: com3" '\\.\com12 COM12:'; do
      read -r first second <<<"$pair"
      set +e
      wine "$program" -P "$first" -P "$second" -f "$hex" >"$work/cli.out" 2>"$work/cli.err"
      status=$?
      set -e
      [ "$status" -eq 2 ] || fail "-P $first -P $second: exit $status, expected 2 (usage)"
      tr -d '\r' <"$work/cli.err" | grep -qxF "corvexia-cli: $first and $second are the same port" ||
        fail "-P $first -P $second: not told as one port"
    done
    ;;

  # The settings file's own checks of the system: read-only files, access lists, line
  # breaks, the installed copy's profile folder.
  settings-checks)
    tool tests/wine/corvexia-settings-tests.exe
    wine "$program" >"$work/tests.out" 2>&1 || fail "corvexia-settings-tests exited $?"
    ;;

  window32-atmega32)
    window 32 ATmega32 "$examples/atmega32_data.hex" 32768 5
    expect_summary "${clean[@]}" "host line: 38400 8N1"
    same_flash "$examples/atmega32_data.hex" 32768 "$work/flash.bin"
    ;;

  # Larger than 64 KB: the file carries an extended segment address record.
  window32-atmega128)
    window 32 ATmega128 "$examples/atmega128_table.hex" 131072 6
    expect_summary "${clean[@]}"
    same_flash "$examples/atmega128_table.hex" 131072 "$work/flash.bin"
    ;;

  # The window outlives a pulled line and still writes its settings at the end.
  window32-line-pulled)
    expect_target_exit=3 window 32 ATmega128 "$examples/atmega128_table.hex" 131072 7 --drop-after-records 2
    expect_summary "end: drop"
    ;;

  window64-atmega32)
    window 64 ATmega32 "$examples/atmega32_data.hex" 32768 8
    expect_summary "${clean[@]}"
    same_flash "$examples/atmega32_data.hex" 32768 "$work/flash.bin"
    ;;

  # A read-only settings file is not replaced: the window tells that it could not write
  # it, as on Linux, and programs the board all the same.
  window64-read-only-settings)
    settings_written=no window 64 ATmega32 "$examples/atmega32_data.hex" 32768 9
    expect_summary "${clean[@]}"
    tr -d '\r' <"$work/end-session.err" | grep -qF "Unable to write to $(winpath "$app/corvexia.INI")" ||
      fail "the window did not tell that it could not write its settings"
    ;;

  # One window per user: a second start hands its file to the running window.
  window64-second-start)
    second_start 64 ATmega32 "$examples/atmega32_data.hex" 32768 10
    ;;
  window32-second-start)
    second_start 32 ATmega32 "$examples/atmega32_data.hex" 32768 11
    ;;

  # The named pipe where a later start meets the window (corvexia-instance-tests, beside
  # the window's DLLs): hand-overs, its access list, peers that speak no request, its
  # end, starts at once.
  instance32-pipe | instance64-pipe)
    bits=${case:8:2}
    unpack_window "$bits"
    tests=$CORVEXIA_WINDOWS_BUILD/win$bits/build/tests/wine/corvexia-instance-tests.exe
    [ -f "$tests" ] || skip "no $tests (make windows builds it)"
    cp "$tests" "$app/"
    timeout 90 wine "$app/corvexia-instance-tests.exe" >"$work/tests.out" 2>&1 || fail "corvexia-instance-tests exited $?"
    ;;

  # The window on real COM ports (corvexia-window-tests, beside the window's DLLs): the
  # first target cuts its line in the middle of the Flash, and the window shows the loss
  # in red with the gauge where it stopped; the next board, on a second port, is then
  # programmed byte for byte.
  window-tests32-line-lost | window-tests64-line-lost)
    bits=${case:12:2}
    unpack_window "$bits"
    tests=$CORVEXIA_WINDOWS_BUILD/win$bits/build/tests/wine/corvexia-window-tests.exe
    [ -f "$tests" ] || skip "no $tests (make windows builds it)"
    cp "$tests" "$app/"
    number=$((bits == 32 ? 18 : 28))
    hex=$examples/atmega128_table.hex records=10
    target_name=lost start_target --device ATmega128 --flash --drop-after-records "$records"
    lost=$target_pid
    port "$number" "$terminal"
    target_name=next start_target --device ATmega128 --flash --flash-out "$work/flash.bin" --format bin
    next=$target_pid
    port "$((number + 1))" "$terminal"
    CORVEXIA_LOST_PORT=COM$number CORVEXIA_LOST_AFTER=$records CORVEXIA_NEXT_PORT=COM$((number + 1)) \
      CORVEXIA_FLASH_FILE=$(winpath "$hex") QT_QPA_PLATFORM=offscreen \
      timeout 100 wine "$app/corvexia-window-tests.exe" >"$work/tests.out" 2>&1 || fail "corvexia-window-tests exited $?"
    target_pid=$lost wait_target 3
    target_name=lost expect_summary "end: drop"
    target_pid=$next wait_target 0
    target_name=next expect_summary "${clean[@]}"
    same_flash "$hex" 131072 "$work/flash.bin"
    ;;

  # The Open dialog's choice comes back with backslashes (corvexia-dialog-tests, beside
  # the window's DLLs).
  dialog64-paths)
    unpack_window 64
    tests=$CORVEXIA_WINDOWS_BUILD/win64/build/tests/wine/corvexia-dialog-tests.exe
    [ -f "$tests" ] || skip "no $tests (make windows builds it)"
    cp "$tests" "$app/"
    QT_QPA_PLATFORM=offscreen wine "$app/corvexia-dialog-tests.exe" >"$work/tests.out" 2>&1 ||
      fail "corvexia-dialog-tests exited $?"
    ;;

  # Installed silently into a new prefix; the 64-bit one with both choices.
  setup32-atmega32)
    installed 32 ATmega32 "$examples/atmega32_data.hex" "$examples/atmega32_data_eeprom.hex" 23
    ;;
  setup64-atmega128)
    installed 64 ATmega128 "$examples/atmega128_table.hex" "$examples/atmega32_data_eeprom.hex" 25 /ASSOCIATE /ADDTOPATH
    ;;

  *) fail "unknown case" ;;
esac
echo "ok ($case)"
