# Sourced by scripts/wine-test, wine-e2e, wine-e2e-window and wine-snapshots: a fresh Wine prefix in a
# temporary folder with no display (Wine's null graphics driver, so windows
# and the clipboard work without an X server), no Wine debug output, and a
# wineserver of its own that is stopped at the end, when the folder is
# removed (ROZIV_WINE_KEEP=1 keeps it and prints where it is).
#
# `wine_prefix x11` instead runs Wine's X11 driver on a virtual X display of
# its own (Xvfb, $wine_screen, reached only through a cookie in the folder), with
# every program on one Wine desktop of the display's size, as explorer shows it
# (taskbar and tray included); the display is stopped with the wineserver.
# $DISPLAY then names it, $xvfb_pid is its process, and $wine_screen_file the
# file Xvfb keeps the screen in, which scripts/wine-screen reads.
#
# After `wine_prefix`: $wine runs a Windows program, $folder is the
# temporary folder, WINEPREFIX its prefix. Callers use `set -euo pipefail`.

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# The X11 driver's display and Wine desktop.
wine_screen_width=1280
wine_screen_height=800
wine_screen=${wine_screen_width}x${wine_screen_height}

xvfb_pid=
wine_screen_file=

wine_finish() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "${ROZIV_WINE_KEEP:-0}" = 1 ]; then
    echo "wine: prefix kept in $folder" >&2
  else
    rm -rf "$folder"
  fi
}

# Starts Xvfb on the first free display number and exports DISPLAY and
# XAUTHORITY for it.
wine_display() {
  local x
  for x in Xvfb xauth; do
    command -v "$x" >/dev/null || { echo "wine: $x is missing; run scripts/setup" >&2; exit 1; }
  done
  export XAUTHORITY=$folder/Xauthority
  : >"$XAUTHORITY"
  local cookie
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes the cookie whatever display it is listed for; the
  # clients find it under the display's own number, added once Xvfb has
  # chosen it.
  xauth -q add :0 . "$cookie"
  mkdir -p "$folder/screen"
  wine_screen_file=$folder/screen/Xvfb_screen0
  Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 "${wine_screen}x24" -fbdir "$folder/screen" \
    3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local until=$((SECONDS + 20))
  until [ -s "$folder/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -ge $until ]; then
      cat "$folder/xvfb.log" >&2
      echo "wine: Xvfb did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  export DISPLAY=:$(tr -d '\n' <"$folder/display")
  xauth -q add "$DISPLAY" . "$cookie"
}

wine_prefix() {
  local driver=${1:-null}
  [ -x "$wine" ] || { echo "wine: wine64 is missing; run scripts/setup" >&2; exit 1; }
  folder=$(mktemp -d "${TMPDIR:-/tmp}/roziv-wine.XXXXXX")
  export WINEPREFIX=$folder/prefix
  export WINEDEBUG=-all
  # No Mono or Gecko installers at the first start; nothing here uses them.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  export TMPDIR=$folder
  trap wine_finish EXIT
  # Stopped from outside, it still stops its wineserver and removes the folder.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ "$driver" = x11 ]; then wine_display; fi

  "$wine" wineboot --init >"$folder/wineboot.log" 2>&1 || {
    cat "$folder/wineboot.log" >&2
    echo "wine: creating the Wine prefix failed" >&2
    exit 1
  }
  if [ "$driver" = x11 ]; then
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "$wine_screen" /f >/dev/null 2>&1
  else
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  fi
  # A crash ends the process instead of waiting on winedbg, which Wine starts
  # when no debugger is named (and which may never end with no display): the
  # debugger named is a command that ends at once.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd /c exit' /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f >/dev/null 2>&1
  "$wineserver" -w
}

# After `wine_prefix`: unpacks the Windows package (scripts/package-windows)
# into the folder $1 (the temporary folder by default) as a user unpacks it,
# which gives its one folder Roziv there, and sets $package to that folder
# and $exe to its roziv.exe, so that the program runs with what the package
# holds and nothing from the build.
unpack_package() {
  local zip=build/windows/roziv-windows-x64.zip into=${1:-$folder}
  [ -f "$zip" ] || { echo "wine: $zip not found (scripts/package-windows)" >&2; exit 1; }
  mkdir -p "$into"
  /usr/bin/python3 -m zipfile -e "$zip" "$into"
  package=$into/Roziv
  exe=$package/roziv.exe
  [ -f "$exe" ] || { echo "wine: the package has no Roziv/roziv.exe" >&2; exit 1; }
}

# After `unpack_package`: roziv.exe with these arguments, from its own
# folder (beside its DLLs).
roziv() { (cd "$package" && exec "$wine" "$exe" "$@"); }

# Prints every non-empty $folder/*.out, each line after its file's name: what
# the programs a check ran said, for its failure message.
wine_dump_outputs() {
  local out
  for out in "$folder"/*.out; do
    [ -s "$out" ] && sed "s|^|  $(basename "$out"): |" "$out" >&2
  done
  return 0
}

# Waits up to $3 seconds until file $4 (the caller's $log by default) has at
# least $2 lines that match the extended expression $1; else calls the
# caller's `fail`.
wait_count() {
  local file=${4:-$log} until=$((SECONDS + $3))
  until [ -f "$file" ] && [ "$(grep -cE -- "$1" "$file")" -ge "$2" ]; do
    [ $SECONDS -lt $until ] || fail "$2 lines matching '$1' not in $(basename "$file") within $3 s"
    sleep 0.1
  done
}
