# Sourced by scripts/wine-test and scripts/wine-e2e: a fresh Wine prefix in a
# temporary folder with no display (Wine's null graphics driver, so windows
# and the clipboard work without an X server), no Wine debug output, and a
# wineserver of its own that is stopped at the end, when the folder is
# removed (ROZIV_WINE_KEEP=1 keeps it and prints where it is).
#
# After `wine_prefix`: $wine runs a Windows program, $folder is the
# temporary folder, WINEPREFIX its prefix. Callers use `set -euo pipefail`.

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

wine_finish() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  if [ "${ROZIV_WINE_KEEP:-0}" = 1 ]; then
    echo "wine: prefix kept in $folder" >&2
  else
    rm -rf "$folder"
  fi
}

wine_prefix() {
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

  "$wine" wineboot --init >"$folder/wineboot.log" 2>&1 || {
    cat "$folder/wineboot.log" >&2
    echo "wine: creating the Wine prefix failed" >&2
    exit 1
  }
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # A crash ends the process instead of waiting on winedbg, which Wine starts
  # when no debugger is named (and which may never end with no display): the
  # debugger named is a command that ends at once.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd /c exit' /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f >/dev/null 2>&1
  "$wineserver" -w
}
