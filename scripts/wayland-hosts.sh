# Sourced by tests that run Fulmeno under real headless Wayland compositors:
# sway, weston (headless, or its X11 backend on Xvfb), KWin and GNOME Shell,
# each run as the unprivileged user fulmeno-wayland (FULMENO_WAYLAND_USER; made
# if missing, as sway refuses root) with a runtime folder of its own per case;
# and under a bare X session (start_xvfb: Xvfb as root, no window manager).
# After `new_case` and one `start_HOST`, the same words drive every host: key,
# key_down, key_up, button_down, button_up, pointer_move, outputs, screenshot.
# The caller sets $fulmeno (the binary) before start_fulmeno.

wayland_hosts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wayland_tests_dir="$wayland_hosts_dir/../tests/wayland"
user=${FULMENO_WAYLAND_USER:-fulmeno-wayland}
# Long enough for a sanitizer build on a loaded machine; each wait ends as
# soon as its condition holds.
patience=${FULMENO_WAYLAND_PATIENCE:-60}

[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root, to run the compositors as $user" >&2; exit 1; }
id "$user" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"

# Under /tmp and open to all, whatever TMPDIR says: the user reaches its
# runtime folders and the copies of user_copy here.
work=$(mktemp -d /tmp/fulmeno-wayland.XXXXXX)
chmod 755 "$work"
failures=0
background=()

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Ends the processes of a case: those started here (last first), then what
# the compositors started (D-Bus daemons, Xwayland, portals) as the user;
# then gives up its turn on the heavy compositors.
end_case() {
  end_processes
  [ -z "$heavy_turn" ] || { exec {heavy_turn}>&-; heavy_turn=""; }
}

end_processes() {
  local i
  for ((i = ${#background[@]} - 1; i >= 0; i--)); do
    kill "${background[i]}" 2>/dev/null || true
  done
  background=()
  pkill -u "$user" 2>/dev/null || true
  wait_for eval '! pgrep -u "$user"' || pkill -KILL -u "$user" 2>/dev/null || true
  wait 2>/dev/null || true
}

# GNOME Shell and KWin on software rendering starve each other on a small
# machine: a case that starts one waits for its turn among every run on it
# (other scripts, another checkout's, a chroot's given the same file) and
# keeps it to its end. A turn not come within the hang cap is taken anyway.
heavy_lock=${FULMENO_HEAVY_LOCK:-/tmp/fulmeno-heavy-compositors.lock}
heavy_turn=""
take_heavy_turn() {
  [ -z "$heavy_turn" ] || return 0
  exec {heavy_turn}>>"$heavy_lock"
  flock -w 1800 "$heavy_turn" || echo "$host: no turn on the heavy compositors within 1800 s, started anyway" >&2
}

cleanup() {
  end_case
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the command until it succeeds, at most $patience seconds.
wait_for() {
  local deadline=$((SECONDS + patience))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Runs the named test functions (when none is named, all test_* but those
# whose names match the extended regular expression FULMENO_TESTS_EXCEPT),
# each followed by the end of what it started and its time (where CI's time
# goes); exits 1 if any check failed.
run_tests() {
  local tests=("$@") test
  [ ${#tests[@]} -gt 0 ] || mapfile -t tests < <(compgen -A function test_ | grep -Ev "${FULMENO_TESTS_EXCEPT:-^$}")
  local started
  for test in "${tests[@]}"; do
    started=$SECONDS
    "$test" || fail "$test stopped"
    end_case
    echo "time: $test $((SECONDS - started)) s"
  done
  [ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
}

# A fresh runtime folder and settings folder for each case.
case_number=0
new_case() {
  case_number=$((case_number + 1))
  runtime="$work/runtime-$case_number"
  mkdir -m 0700 "$runtime"
  chown "$user:" "$runtime"
  export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$work/config-$case_number"
  mkdir -p "$XDG_CONFIG_HOME/fulmeno"
  settings="$XDG_CONFIG_HOME/fulmeno/fulmeno.ini"
  unset -v DISPLAY WAYLAND_DISPLAY SWAYSOCK host host_bus
  host_input=()
}

# A command line prefix: run as the user (no function, so that $! of a
# background start is the program's own process).
as_user() { as_user=(setpriv --reuid "$user" --regid "$user" --init-groups env -C "$runtime" HOME="$runtime"); }

# Prints the path of a copy of the file that the user can read and run,
# under the same name: the checkout may sit in a folder only root enters.
user_copy() {
  local copy
  copy=$(mktemp -d "$work/copy.XXXXXX")
  chmod 755 "$copy"
  cp -L "$1" "$copy/" && chmod a+rX "$copy/$(basename "$1")" && echo "$copy/$(basename "$1")"
}

# Fulmeno ($fulmeno) in the background as $saver, its exit code in
# $runtime/status.
start_fulmeno() {
  rm -f "$runtime/pid" "$runtime/status"
  (
    set +e
    "$fulmeno" "$@" 2>"$runtime/stderr" &
    echo $! >"$runtime/pid"
    wait $!
    echo $? >"$runtime/status"
  ) &
  wait_for test -s "$runtime/pid"
  saver=$(cat "$runtime/pid")
  background+=("$saver")
}

ended_with() {
  wait_for test -s "$runtime/status" && [ "$(cat "$runtime/status")" = "$1" ]
}

# Sway's lazy Xwayland, and an Xvfb run as the user, would make a missing
# socket folder theirs and lock other X servers out.
prepare_x11_sockets() {
  mkdir -p /tmp/.X11-unix && chown root: /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
}

# Starts the compositor command as the user in the background as $compositor,
# its output in $runtime/$host.log; waits for the socket $WAYLAND_DISPLAY.
start_compositor() {
  as_user
  # Settings of its own, not the folder of Fulmeno's the test writes.
  "${as_user[@]}" XDG_CONFIG_HOME="$runtime/.config" "$@" >"$runtime/$host.log" 2>&1 &
  compositor=$!
  background+=("$compositor")
  wait_for test -S "$runtime/$WAYLAND_DISPLAY" || { cat "$runtime/$host.log" >&2; return 1; }
}

# An Xvfb of the screen "WxHxDEPTH" in the background as $xvfb, its display
# in $x_display.
run_xvfb() {
  prepare_x11_sockets
  rm -f "$runtime/x-display"
  Xvfb -displayfd 9 -screen 0 "$1" -nolisten tcp -noreset 9>"$runtime/x-display" 2>"$runtime/xvfb.log" &
  xvfb=$!
  background+=("$xvfb")
  wait_for test -s "$runtime/x-display" || { cat "$runtime/xvfb.log" >&2; return 1; }
  x_display=":$(head -n1 "$runtime/x-display")"
}

# The first number of a Debian package's version: 6 for kwin-wayland 4:6.3.6-1.
package_major() { dpkg-query -W -f='${Version}' "$1" | sed 's/^[0-9]*://; s/[^0-9].*//'; }

# ---- A bare X session: Xvfb of the screen "WxHxDEPTH" as $compositor, no
# window manager; keys and the pointer by xdotool, the screen by import.
start_xvfb() {
  host=x11
  run_xvfb "$1" || return 1
  compositor=$xvfb
  export DISPLAY=$x_display
}

x_button() { case $1 in left) echo 1 ;; right) echo 3 ;; esac; }
key_x11() { xdotool key "$1"; }
key_down_x11() { xdotool keydown "$1"; }
key_up_x11() { xdotool keyup "$1"; }
button_down_x11() { xdotool mousedown "$(x_button "$1")"; }
button_up_x11() { xdotool mouseup "$(x_button "$1")"; }
pointer_move_x11() { xdotool mousemove_relative -- "$1" "$2"; }
outputs_x11() { echo screen; }
screenshot_x11() { import -display "$DISPLAY" -window root -depth 8 "ppm:$2"; }

# ---- sway: outputs "WxH+X" (HEADLESS-1, -2, ...), Xwayland off unless
# sway_xwayland=yes (its display then in $xwayland_display).
start_sway() {
  local config="$runtime/sway.conf" n=0 output
  if [ "${sway_xwayland:-}" = yes ]; then
    prepare_x11_sockets
    : >"$config"
  else
    echo "xwayland disable" >"$config"
  fi
  for output in "$@"; do
    n=$((n + 1))
    echo "output HEADLESS-$n mode ${output%+*} position ${output#*+} 0" >>"$config"
  done
  host=sway
  as_user
  # All outputs from the start: a create_output may time out on a busy machine.
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=$# \
    "${as_user[@]}" sway -c "$config" >"$runtime/sway.log" 2>&1 &
  compositor=$!
  background+=("$compositor")
  wait_for compgen -G "$runtime/sway-ipc.*.sock" || { cat "$runtime/sway.log" >&2; return 1; }
  SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock")
  export SWAYSOCK WAYLAND_DISPLAY=$(basename "$(compgen -G "$runtime/wayland-[0-9]" | head -n1)")
  wait_for test "$(swaymsg -t get_outputs 2>/dev/null | grep -c '"name": "HEADLESS')" -eq $#
  if [ "${sway_xwayland:-}" = yes ]; then
    # Xwayland starts when a client first comes; its socket is there at once.
    wait_for xwayland_socket "$config" || return 1
    xwayland_display=":$(xwayland_socket "$config" | tr -d X)"
  fi
  # wtype's first key can race its own keymap: one keyboard held first.
  wtype -s 600000 -P F24 -s 600000 -p F24 2>/dev/null &
  background+=($!)
}

# The name of the X socket the user's compositor made after FILE.
xwayland_socket() { find /tmp/.X11-unix -user "$user" -name 'X*' -newer "$1" -printf '%f\n' | head -n1 | grep .; }

# ---- weston's headless backend: one output, no input; screenshots need
# --debug (weston-screenshooter). start_weston_headless W H [IDLE-SECONDS]:
# after that long without input weston blanks the output and asks its
# clients for no more frames (0: never).
start_weston_headless() {
  host=weston
  export WAYLAND_DISPLAY=wayland-weston
  start_compositor weston --backend=headless-backend.so --use-pixman --debug --width="$1" --height="$2" \
    --socket="$WAYLAND_DISPLAY" --idle-time="${3:-0}"
}

# ---- weston's X11 backend on an Xvfb of its own: outputs side by side
# (screen0, screen1, ...), each an X window that xdotool sends keys and the
# pointer to and import shoots. start_weston_x11 COUNT (each 640x480) or
# start_weston_x11 WxH... (each of its own size, from weston.ini).
start_weston_x11() {
  local sizes=("$@") n x=0 height=0 size
  [[ $1 == *x* ]] || { sizes=(); for ((n = 0; n < $1; n++)); do sizes+=(640x480); done; }
  host=weston-x11
  mkdir -p "$runtime/.config"
  for n in "${!sizes[@]}"; do
    size=${sizes[n]}
    x=$((x + ${size%x*}))
    [ "${size#*x}" -le "$height" ] || height=${size#*x}
    printf '[output]\nname=screen%d\nmode=%s\n' "$n" "$size"
  done >"$runtime/.config/weston.ini"
  run_xvfb "${x}x${height}x24" || return 1
  weston_x11_display=$x_display
  export WAYLAND_DISPLAY=wayland-weston
  DISPLAY="$weston_x11_display" start_compositor weston --backend=x11-backend.so --use-pixman \
    --output-count="${#sizes[@]}" --socket="$WAYLAND_DISPLAY" --idle-time=0 || return 1
  x=0
  for n in "${!sizes[@]}"; do
    wait_for weston_window "screen$n" || { cat "$runtime/$host.log" >&2; return 1; }
    weston_xdotool windowmove "$(weston_window "screen$n")" "$x" 0
    x=$((x + ${sizes[n]%x*}))
  done
  # Keys go to the focused window, and weston takes them once the pointer
  # has been inside one.
  weston_xdotool mousemove --window "$(weston_window screen0)" 320 240 windowfocus --sync "$(weston_window screen0)"
}

weston_xdotool() { DISPLAY="$weston_x11_display" xdotool "$@"; }
# weston names its windows in _NET_WM_NAME only, which xdotool's search misses.
weston_window() {
  DISPLAY="$weston_x11_display" xwininfo -root -children | awk -v name="\"Weston Compositor - $1\":" 'index($0, name) { print $1 }' | grep .
}

key_weston-x11() { weston_xdotool key "$1"; }
key_down_weston-x11() { weston_xdotool keydown "$1"; }
key_up_weston-x11() { weston_xdotool keyup "$1"; }
button_down_weston-x11() { weston_xdotool mousedown "$(x_button "$1")"; }
button_up_weston-x11() { weston_xdotool mouseup "$(x_button "$1")"; }
pointer_move_weston-x11() { weston_xdotool mousemove_relative -- "$1" "$2"; }
outputs_weston-x11() { grep -o "Output '[^']*' enabled" "$runtime/$host.log" | cut -d"'" -f2; }
screenshot_weston-x11() { DISPLAY="$weston_x11_display" import -window "$(weston_window "$1")" -depth 8 "ppm:$2"; }

# Runs the compositor command inside a session bus of its own, whose address
# it leaves in $host_bus (tests talk to the compositor there as the user).
start_compositor_with_bus() {
  local address="$runtime/bus-address"
  # Without a system bus GNOME's login manager code dies; this one will do.
  start_compositor dbus-run-session -- sh -c \
    'echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" exec "$@"' \
    "$address" "$@" || return 1
  wait_for test -s "$address"
  export host_bus=$(cat "$address")
}

# Commands to the input helper of the host, started by input_helper: one a
# line, each answered "ok" once the compositor has it; the first "ok" says
# it is ready.
input_helper() {
  coproc host_input_helper { "$@" 2>"$runtime/input.log"; }
  background+=($!)
  input_answer "start"
}

send_input() {
  echo "$*" >&"${host_input_helper[1]}" && input_answer "$*"
}

input_answer() {
  local answer=""
  read -r -t "$patience" answer <&"${host_input_helper[0]}"
  [ "$answer" = ok ] || { echo "input on $host: $* gave: ${answer:-no answer} $(cat "$runtime/input.log")" >&2; return 1; }
}

# ---- KWin with one output of W x H, its keys and pointer by its fake input
# protocol. KWin 5.27 runs on its virtual backend (Virtual-0 ...), shot
# through its D-Bus. KWin 6 without a render node composites without OpenGL
# and has no screenshot interface there: it runs nested in a window on an
# Xvfb of its own, and that window is shot.
# start_kwin W H [KWIN-OPTION...], e.g. --scale 1.5 (W and H are logical).
start_kwin() {
  local kwin backend=(--virtual)
  host=kwin
  take_heavy_turn
  kwin_x11_display=""
  # The installed binary's file capability (cap_sys_resource in 5.27,
  # cap_sys_nice in 6) may be refused in a container; a copy has none, and
  # must keep the name for Qt to take it as KWin.
  kwin=$(user_copy /usr/bin/kwin_wayland)
  if [ "$(package_major kwin-wayland)" -ge 6 ]; then
    # Room for a scaled window; only the window is shot.
    run_xvfb "$(($1 * 2))x$(($2 * 2))x24" || return 1
    kwin_x11_display=$x_display
    backend=(--x11-display "$x_display")
  fi
  export WAYLAND_DISPLAY=wayland-kwin
  LIBGL_ALWAYS_SOFTWARE=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    start_compositor_with_bus "$kwin" "${backend[@]}" --width "$1" --height "$2" --socket="$WAYLAND_DISPLAY" \
    --no-lockscreen --no-global-shortcuts --no-kactivities "${@:3}" || return 1
  # Only clients of its own user get the fake input protocol.
  as_user
  input_helper "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" \
    "$(user_copy "$(fake_input_tool)")"
}

# Runs tests/wayland/host-bus.py as the user on the compositor's bus.
on_host_bus() {
  as_user
  "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" "$host_bus_script" "$@"
}
host_bus_script=$(user_copy "$wayland_tests_dir/host-bus.py")

# A client of our own, built once a run: wayland_client NAME SOURCE.c
# PROTOCOL.xml... (the protocols' client code generated beside it).
wayland_client() {
  local name=$1 source=$2 dir="$work/$1" xml base sources=()
  shift 2
  if [ ! -x "$dir/$name" ]; then
    mkdir -p "$dir"
    for xml in "$@"; do
      base=$(basename "$xml" .xml)
      wayland-scanner client-header "$xml" "$dir/$base-client-protocol.h"
      wayland-scanner private-code "$xml" "$dir/$base-protocol.c"
      sources+=("$dir/$base-protocol.c")
    done
    # shellcheck disable=SC2046
    cc -O2 -o "$dir/$name" -I"$dir" "$source" "${sources[@]}" \
      $(pkg-config --cflags --libs wayland-client xkbcommon) >&2
  fi
  echo "$dir/$name"
}

# Sends KWin keys and pointer events (tests/wayland/fake-input.c).
fake_input_tool() {
  wayland_client fake-input "$wayland_tests_dir/fake-input.c" /usr/share/plasma-wayland-protocols/fake-input.xml
}

outputs_kwin() { on_host_bus kwin-outputs; }
screenshot_kwin() {
  if [ -z "$kwin_x11_display" ]; then on_host_bus kwin-screenshot "$1" >"$2"
  else DISPLAY="$kwin_x11_display" import -window "$(kwin_window)" -depth 8 "ppm:$2"; fi
}
# Nested KWin's window: the one child of the root with a name.
kwin_window() {
  DISPLAY="$kwin_x11_display" xwininfo -root -children | awk '/^ +0x[0-9a-f]+ "/ { print $1; exit }' | grep .
}

# ---- GNOME Shell 43 with a virtual monitor of each size given as "WxH"
# (Meta-0, Meta-1, ...) at 10 Hz (llvmpipe at 60 takes both cores); keys and
# the pointer through its remote desktop interface, screenshots, monitors
# and the rest over its session bus.
start_gnome() {
  host=gnome
  take_heavy_turn
  # Now and then GNOME Shell 43 hangs for good early in its start: its log
  # stops after its notification service, before its input method starts.
  # A second start, in a fresh state, comes up.
  start_gnome_once "$@" && return 0
  echo "gnome: its start hung; started again" >&2
  pkill -KILL -u "$user" -x gnome-shell  # hung, it does not heed SIGTERM
  end_processes
  rm -rf "${runtime:?}"/* "$runtime"/.[!.]* 2>/dev/null || true
  start_gnome_once "$@"
}

start_gnome_once() {
  # Its start takes a minute on a busy machine.
  local size monitors=() patience=$((patience * 2))
  for size in "$@"; do monitors+=(--virtual-monitor "$size@10"); done
  # A fresh home: its one-time "Screen Lock disabled" notice is not shown.
  mkdir -p "$runtime/.local/share/gnome-shell" "$runtime/.cache"
  touch "$runtime/.local/share/gnome-shell/lock-warning-shown"
  chown -R "$user:" "$runtime/.local" "$runtime/.cache"
  export WAYLAND_DISPLAY=wayland-gnome
  LIBGL_ALWAYS_SOFTWARE=1 XDG_CACHE_HOME="$runtime/.cache" start_compositor_with_bus gnome-shell --headless \
    --wayland --no-x11 "${monitors[@]}" --wayland-display="$WAYLAND_DISPLAY" || return 1
  # It starts in the overview, shown once its start is complete.
  wait_for on_host_bus gnome-overview && wait_for on_host_bus gnome-overview false ||
    { cat "$runtime/$host.log" >&2; return 1; }
  input_helper "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" "$host_bus_script" gnome-input
  wait_for test "$(outputs | wc -l)" -eq $#
}

outputs_gnome() { on_host_bus gnome-outputs; }
screenshot_gnome() { on_host_bus gnome-screenshot "$1" >"$2"; }
# gnome_monitors CONNECTOR...: only these monitors in use, left to right.
gnome_monitors() { on_host_bus gnome-monitors "$@"; }

# ---- Per host: input and screenshots.
key() {
  case $host in
    sway) wtype -k "$1" ;;
    kwin | gnome) send_input key_down "$1" && send_input key_up "$1" ;;
    *) "key_$host" "$1" ;;
  esac
}

key_down() {
  case $host in
    # wtype presses only while it runs: the holder lives until key_up.
    sway) wtype -P "$1" -s $((patience * 4000)) -p "$1" & key_holder=$!; background+=("$key_holder") ;;
    kwin | gnome) send_input key_down "$1" ;;
    *) "key_down_$host" "$1" ;;
  esac
}

key_up() {
  case $host in
    sway) kill "$key_holder" && { wait "$key_holder" 2>/dev/null || true; } ;;
    kwin | gnome) send_input key_up "$1" ;;
    *) "key_up_$host" "$1" ;;
  esac
}

button_down() {
  case $host in
    sway) no_pointer_buttons ;;
    kwin | gnome) send_input button_down "$1" ;;
    *) "button_down_$host" "$1" ;;
  esac
}

button_up() {
  case $host in
    sway) no_pointer_buttons ;;
    kwin | gnome) send_input button_up "$1" ;;
    *) "button_up_$host" "$1" ;;
  esac
}

# Headless sway's seat has no pointer, so clients get no pointer events;
# swaymsg's cursor moves still count as the user's activity for idle clients.
no_pointer_buttons() { echo "sway: no pointer device on a headless seat (buttons: weston-x11, kwin, gnome)" >&2; return 1; }

pointer_move() {
  case $host in
    sway) swaymsg seat - cursor move "$1" "$2" >/dev/null ;;
    kwin | gnome) send_input pointer_move "$1" "$2" ;;
    *) "pointer_move_$host" "$1" "$2" ;;
  esac
}

# The names of the current outputs, one a line.
outputs() {
  case $host in
    sway) swaymsg -t get_outputs | /usr/bin/python3 -c 'import json, sys; [print(o["name"]) for o in json.load(sys.stdin)]' ;;
    weston) echo headless ;;
    *) "outputs_$host" ;;
  esac
}

# screenshot OUTPUT FILE.ppm: the output's picture as binary PPM.
screenshot() {
  case $host in
    sway) grim -o "$1" -t ppm "$2" ;;
    weston) screenshot_weston "$2" ;;
    *) "screenshot_$host" "$@" ;;
  esac
}

# weston-screenshooter writes where it runs, as whoever runs it.
screenshot_weston() {
  local shots="$runtime/shots"
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  (cd "$shots" && weston-screenshooter) && convert "$shots"/*.png -alpha off "ppm:$1"
}
