# shellcheck shell=bash
# Shared by the scripts (sourced, not run). Sourcing it puts the system
# folders (sbin) on the PATH; it defines:
#   require_packages TAG PACKAGE...  installs the Debian packages not yet installed
#   utf8_locale                      a UTF-8 locale whatever the caller's environment holds
#   wine_environment PREFIX          the environment every Wine run of the project gets,
#                                    and $wine, $wineserver
#   stop_wine                        ends the Wine processes of that prefix and waits
# The Wine settings here match the `windows` presets of CMakePresets.json;
# change both together.

# dpkg wants ldconfig and start-stop-daemon, and locale-gen lives there too:
# a PATH without the system folders (env -i, cron, some containers) gets them.
for dir in /usr/local/sbin /usr/sbin /sbin; do
  case ":$PATH:" in
    *":$dir:"*) ;;
    *) PATH=$PATH:$dir ;;
  esac
done
export PATH
unset dir

# Installs those of the given Debian packages that are not installed yet;
# apt-get update runs first, and only when something is missing. TAG prefixes
# the message (the calling script's name). Waits for another apt or dpkg run
# that holds the lock instead of failing at once.
require_packages() {
  local tag=$1 p
  shift
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "$tag: installing ${missing[*]}" >&2
  local wait_lock=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y -q \
    --no-install-recommends "${missing[@]}"
}

# C.UTF-8 is built into Debian 12's C library: no package, no locale-gen.
# Wine stores non-ASCII file names only under a UTF-8 locale, and Qt warns
# (and guesses) under a non-UTF-8 one; many containers set no LANG at all.
utf8_locale() {
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  unset LANGUAGE
}

# The environment of every Wine run: the given prefix (under the caller's
# build folder), no debug chatter, no add-on prompts, a crashing program ends
# at once instead of waiting in Wine's debugger, a UTF-8 locale, no display
# (a caller that needs one sets DISPLAY for that command only). Sets $wine
# and $wineserver to wine64 and wineserver as Debian installs them, on the
# PATH or not.
wine_environment() {
  wine=$(command -v wine64 || true)
  [ -n "$wine" ] || wine=/usr/lib/wine/wine64
  wineserver=$(command -v wineserver || true)
  [ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  utf8_locale
  unset DISPLAY
}

# Ends every Wine process of the current prefix and waits for the server.
stop_wine() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}

# Starts a virtual X server of 1280x800 in the background on the first
# display number from $1 to $2 that no other server holds, its output to $3
# (default: nowhere), and waits until it listens; sets $display (":N") and
# $xvfb_pid. A server that does not come up is stopped and the next number
# tried; false when none comes up. -noreset: a server resets when its last
# client leaves and refuses connections while it does, so a client that
# follows another could find it closed (the package check's window did, now
# and then).
start_display() {
  local n
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"${3:-/dev/null}" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        display=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  return 1
}
