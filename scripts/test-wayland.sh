#!/usr/bin/env bash
# The native Wayland mode against real headless compositors, run as an
# unprivileged user by scripts/wayland-hosts.sh: sway 1.7 (the layer-shell
# overlay), weston 10 (the xdg-shell fallback; headless, and its X11 backend
# for keys and the pointer), KWin 5.27 and GNOME Shell 43 (monitors removed
# and added back). Xwayland off and DISPLAY unset unless a case says
# otherwise.
# Usage: test-wayland.sh PATH-OF-FULMENO [TEST...]
#        test-wayland.sh --measure-cpu PATH-OF-FULMENO [sway|kwin|gnome...]
#        test-wayland.sh --measure-floor PATH-OF-FULMENO [SECONDS [RUNS]]
# --measure-cpu prints instead the share of one core that Fulmeno and the
# compositor take with two 1920x1080 outputs and the default settings, on
# each compositor named (sway when none is); run KWin and GNOME Shell alone
# on the machine, as they render in software. --measure-floor prints the
# share of Fulmeno and sway, and Fulmeno's wake-ups a second, beside a floor
# client's (see measure_floor).
set -euo pipefail

measure=""
case "${1:-}" in --measure-cpu | --measure-floor) measure=$1; shift ;; esac
fulmeno=$(realpath "${1:?usage: $0 [--measure-cpu | --measure-floor] PATH-OF-FULMENO [TEST... | sway|kwin|gnome... | SECONDS [RUNS]]}")
here=$(cd "$(dirname "$0")" && pwd)
# Run by hand too (--measure-cpu), not only from ctest after scripts/test.sh.
"$here/install-packages.sh" sway weston swayidle grim wtype python3-pil imagemagick xvfb xdotool gnome-shell \
  kwin-wayland plasma-wayland-protocols dbus python3-gi strace python3-xlib x11-utils >/dev/null
check="$here/../tests/wayland/check-picture.py"
check_trace="$here/../tests/wayland/check-trace.py"
source "$here/wayland-hosts.sh"

shows() {  # shows CHECK OUTPUT [numbers]
  local picture="$runtime/shot.ppm"
  screenshot "$2" "$picture" && "$check" "$1" "$picture" "${@:3}"
}

settings_for_span() { printf 'xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\n' >"$settings"; }

test_two_outputs_each_with_own_bolts_and_escape() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  settings_for_span
  start_fulmeno /s
  wait_for shows fade HEADLESS-1 || fail "two outputs: 1280x720 shows no bolts of its own rows"
  wait_for shows fade HEADLESS-2 || fail "two outputs: 1024x768 shows no bolts of its own rows"
  # wtype numbers keys in the order it meets them: a release of F23 first
  # gives Escape a code other than evdev's (1), which only a keysym finds.
  wtype -p F23 -k Escape
  if ended_with 0 && [ ! -s "$runtime/stderr" ]; then pass "two outputs with their own bolts; Escape ends with 0"
  else fail "Escape: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
}

# The default 800x600 on the first output, of 1280x720 pixels unless given:
# scaled by 1.2 to 960x720 between bars of 160 at the sides. A pixel of
# slack for the compositor's filtering at the picture's edges. A frame shown
# just after a clear is black, so one screenshot that holds is the judge.
chosen_size_fills() {  # chosen_size_fills HOST FIRST-OUTPUT [BAR WIDTH HEIGHT]
  local bar=${3:-160} width=${4:-960} height=${5:-720}
  local place=($((bar - 1)) 0 $((width + 2)) "$height")
  # Under the sanitizers on a busy machine the first bolts take over a
  # minute to reach the bottom.
  local patience=$((patience * 3))
  : >"$settings"  # no keys: the defaults (800x600) are used and saved
  # Bolts enough that some are always near the bottom.
  start_fulmeno -count 100 -chance 100
  wait_for shows fills "$2" "${place[@]}" ||
    { fail "$1: 800x600 does not fill the height between bars of $bar: $(shows fills "$2" "${place[@]}")"; return 1; }
}

test_explicit_size_fills_height_and_sigterm_saves() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  chosen_size_fills sway HEADLESS-1 || true
  shows black HEADLESS-2 || fail "800x600: the second output is not black"
  kill -TERM "$saver"
  if ended_with 0 && grep -qx "xRes=800" "$settings"; then pass "a chosen size fills the first output's height; SIGTERM ends with 0, settings saved"
  else fail "SIGTERM: status $(cat "$runtime/status" 2>/dev/null), settings: $(tr '\n' ' ' <"$settings")"; fi
}

test_explicit_size_fills_height_on_weston() {
  new_case
  start_weston_headless 1280 720 || { fail "weston did not start"; return; }
  chosen_size_fills weston headless && pass "weston: a chosen size fills the output's height"
}

# Held, A starts a bolt on every output each tenth of a second, and the
# rows wait meanwhile: no bolt gets far. Released, the bolts it started
# grow to the bottom again.
test_held_a_starts_bolts_on_every_output_until_released() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  settings_for_span
  start_fulmeno /s -chance -1
  key_down a
  local lit=yes output
  wait_for shows lit HEADLESS-1 || lit=""
  wait_for shows lit HEADLESS-2 || lit=""
  key_up a
  [ -n "$lit" ] && pass "A held starts bolts on both outputs" || fail "A held: not both outputs lit"
  for output in HEADLESS-1 HEADLESS-2; do
    if wait_for shows fade "$output"; then pass "A released: bolts grow to the bottom of $output"
    else fail "A released: $(shows fade "$output")"; fi
  done
  kill -INT "$saver"
  ended_with 0 || fail "SIGINT: status $(cat "$runtime/status" 2>/dev/null)"
}

test_output_added_gets_bolts_and_lost_compositor_ends_with_1() {
  new_case
  start_sway 1024x768+0
  settings_for_span
  start_fulmeno /s
  wait_for shows lit HEADLESS-1 || fail "one output: no bolts"
  swaymsg create_output >/dev/null
  # At scale 2 its buffer has twice the logical size: one bolt row a pixel.
  swaymsg output HEADLESS-2 mode 800x600 position 1024 0 scale 2 >/dev/null
  if wait_for shows fade HEADLESS-2; then pass "an output added while running (scale 2) gets bolts at its own pixels"
  else fail "the added output shows no bolts at its own pixels"; fi
  swaymsg output HEADLESS-1 scale 2 >/dev/null
  if wait_for shows fade HEADLESS-1; then pass "an output's scale changed while running: bolts at its own pixels"
  else fail "scale changed to 2: $(shows fade HEADLESS-1)"; fi
  kill -TERM "$compositor"
  if ended_with 1 && [ "$(wc -l <"$runtime/stderr")" -eq 1 ]; then pass "the compositor gone: exit 1, one line ($(cat "$runtime/stderr"))"
  else fail "compositor gone: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
}

# sway 1.7 reports a scale of 1.5 as 2; its mode gives the pixels.
test_fractional_scale_at_own_pixels_and_followed() {
  new_case
  start_sway 1920x1080+0
  wait_for swaymsg output HEADLESS-1 scale 1.5
  settings_for_span
  # Enough bolts that one is near the bottom of 1080 rows in most screenshots.
  start_fulmeno /s -count 100 -chance 30
  if wait_for shows fade HEADLESS-1; then pass "scale 1.5: bolts at the output's own pixels"
  else fail "scale 1.5: $(shows fade HEADLESS-1)"; fi
  # Changed while it runs: back to 1, then to 1.25.
  local scale
  for scale in 1 1.25; do
    wait_for swaymsg output HEADLESS-1 scale "$scale"
    if wait_for shows fade HEADLESS-1; then pass "scale changed to $scale while running: own pixels"
    else fail "scale changed to $scale: $(shows fade HEADLESS-1)"; fi
  done
}

# Logical sizes off their mode's shape, as sway 1.7 truncates them (1366x768
# at 1.5 is 910x512, 2560x1440 at 1.75 is 1462x822), and an output turned a
# quarter at 1.5, whose mode's sides swap: each at its own pixels. Sway then
# shows the picture a pixel narrower or shorter than the mode, so the check
# allows blended neighbours; a buffer of the reported scale's size (2) is
# shown shrunk by a quarter, which it does not.
test_rounded_and_turned_outputs_at_own_pixels() {
  new_case
  start_sway 1366x768+0 2560x1440+1000 1920x1080+3000
  wait_for swaymsg output HEADLESS-1 scale 1.5
  wait_for swaymsg output HEADLESS-2 scale 1.75
  wait_for swaymsg output HEADLESS-3 scale 1.5 transform 90
  settings_for_span
  start_fulmeno /s -count 100 -chance 30
  local output
  for output in HEADLESS-1 HEADLESS-2; do
    if wait_for shows near "$output"; then pass "$output: a logical size rounded off the mode's shape, bolts at its own pixels"
    else fail "$output, rounded logical size: $(shows near "$output")"; fi
  done
  if wait_for shows fade HEADLESS-3; then pass "an output turned a quarter at scale 1.5: bolts at its own pixels"
  else fail "turned output at 1.5: $(shows fade HEADLESS-3)"; fi
}

# The README's recipe, with a short timeout, on the host started last.
swayidle_recipe_on() {  # swayidle_recipe_on HOST OUTPUT
  settings_for_span
  local bin
  bin=$(dirname "$(user_copy "$fulmeno")")
  as_user
  "${as_user[@]}" PATH="$bin:$PATH" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_RUNTIME_DIR="$runtime" \
    XDG_CONFIG_HOME="$XDG_CONFIG_HOME" USER="$user" \
    swayidle timeout 1 'fulmeno /s' resume 'pkill -x -u "$USER" fulmeno' >"$runtime/swayidle.log" 2>&1 &
  local idler=$!
  background+=("$idler")
  chown -R "$user:" "$XDG_CONFIG_HOME"
  running() { pgrep -x -u "$user" fulmeno | while read -r pid; do ps -o stat= -p "$pid"; done | grep -qv Z; }
  if ! wait_for running; then fail "$1: swayidle: Fulmeno never started"; return; fi
  wait_for shows lit "$2" || fail "$1: swayidle: no bolts"
  key x
  if wait_for eval '! running'; then pass "$1: swayidle starts it on idle, a key ends it"
  else fail "$1: swayidle: Fulmeno still running after a key"; fi
  # Idle again, swayidle starts it again; the pointer moved ends it too;
  # with the session gone it ends.
  if ! wait_for running; then fail "$1: swayidle: Fulmeno not started again"; return; fi
  wait_for shows lit "$2" || fail "$1: swayidle: no bolts the second time"
  pointer_move 5 5
  if wait_for eval '! running'; then pass "$1: swayidle: the pointer moved ends it"
  else fail "$1: swayidle: Fulmeno still running after the pointer moved"; fi
  kill "$idler" "$compositor"
  wait_for eval '! running' || fail "$1: swayidle: a Fulmeno process left after the session"
}

test_swayidle_recipe() {
  new_case
  start_sway 1024x768+0
  swayidle_recipe_on sway HEADLESS-1
}

# The README's first command, from a copy of the script the user can run,
# pointed at the built program: on a Wayland desktop without DISPLAY it
# runs there until Escape; with neither display it runs on a virtual one
# and ends by itself with a screenshot.
run_sh_copy() {
  local checkout
  checkout=$(mktemp -d "$work/checkout.XXXXXX")
  mkdir "$checkout/scripts"
  cp "$here/run.sh" "$checkout/scripts/"
  chmod -R a+rX "$checkout"
  echo "$checkout"
}

# On sway, as the user: bolts on the output from the native Wayland mode
# (Xwayland never started), the options on run.sh's command line passed to
# the saver, Escape ending it. WAYLAND_DISPLAY as given (a name in the
# runtime folder or the socket's path); with xwayland, DISPLAY names sway's
# Xwayland too.
run_sh_on_sway() {  # run_sh_on_sway WHAT name|path [xwayland]
  new_case
  local sway_xwayland=""
  [ "${3:-}" = xwayland ] && sway_xwayland=yes
  start_sway 1280x720+0 || { fail "run.sh, $1: sway did not start"; return; }
  settings_for_span
  chown -R "$user:" "$XDG_CONFIG_HOME"
  local checkout binary wayland_display=$WAYLAND_DISPLAY display_env=()
  [ "$2" = path ] && wayland_display="$runtime/$WAYLAND_DISPLAY"
  [ -n "$sway_xwayland" ] && display_env=(DISPLAY="$xwayland_display")
  checkout=$(run_sh_copy)
  chown "$user:" "$checkout"
  binary=$(user_copy "$fulmeno")
  as_user
  (
    set +e
    "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland_display" "${display_env[@]}" \
      XDG_CONFIG_HOME="$XDG_CONFIG_HOME" FULMENO_BINARY="$binary" "$checkout/scripts/run.sh" --count 100 --chance 30 \
      >"$runtime/run.log" 2>&1
    echo $? >"$runtime/status"
  ) &
  background+=($!)
  if ! wait_for shows fade HEADLESS-1; then fail "run.sh, $1: no bolts on the output ($(cat "$runtime/run.log"))"; return; fi
  local saver_line
  saver_line=$(pgrep -u "$user" -x fulmeno | head -n1 | xargs -I{} cat /proc/{}/cmdline | tr '\0' ' ')
  if [[ $saver_line == *"/s --count 100 --chance 30 "* ]]; then pass "run.sh under sway, $1: its options reach the saver"
  else fail "run.sh, $1: the saver runs as: $saver_line"; fi
  ! pgrep -u "$user" -x Xwayland >/dev/null || fail "run.sh, $1: Xwayland started: the X11 path ran"
  key Escape
  if ended_with 0 && ! grep -q "virtual" "$runtime/run.log"; then pass "run.sh under sway, $1: bolts on the output, Escape ends it"
  else fail "run.sh under sway, $1: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/run.log")"; fi
}

test_run_sh_on_wayland_without_display() { run_sh_on_sway "without DISPLAY" name; }
test_run_sh_on_wayland_given_the_socket_path() { run_sh_on_sway "WAYLAND_DISPLAY a path" path; }
test_run_sh_on_wayland_with_xwayland_on() { run_sh_on_sway "Xwayland on, DISPLAY set too" name xwayland; }

test_run_sh_without_any_display() {
  new_case
  local checkout
  checkout=$(run_sh_copy)
  (
    set +e
    FULMENO_BINARY="$fulmeno" timeout $((patience * 3)) "$checkout/scripts/run.sh" >"$runtime/run.log" 2>&1
    echo $? >"$runtime/status"
  ) &
  background+=($!)
  if ended_with 0 && "$check" lit "$checkout/build-run/screenshot.png"; then pass "run.sh without any display: ends by itself with a screenshot of bolts"
  else fail "run.sh without any display: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/run.log")"; fi
}

test_weston_xdg_shell() {
  new_case
  start_weston_headless 1024 768 || { fail "weston did not start"; return; }
  settings_for_span
  start_fulmeno /s -chance 100
  if wait_for shows lit headless; then pass "weston: the xdg-shell window shows bolts"
  else fail "weston: no bolts"; fi
  # Its panel holds the top 32 rows wherever a window is not full screen.
  if wait_for shows whole headless; then pass "weston: the window covers the whole output, the panel's rows too"
  else fail "weston: not all the saver's: $(shows whole headless)"; fi
  kill -HUP "$saver"
  ended_with 0 || fail "weston: SIGHUP status $(cat "$runtime/status" 2>/dev/null)"
}

# Weston's X11 backend removes an output whose window is closed: its area
# goes, and the other outputs keep theirs, covered full screen (weston
# takes full screen back from every window when its outputs change). The
# first output goes, then a middle one. The outputs' shapes cross (each is
# wider or taller than another), so one shown another's area misses rows or
# columns of its own; and the area removed is freed, not drawn on unseen.
# Escape still ends it: weston's keyboard left with the X focus of the
# window closed.
test_weston_x11_outputs_removed_others_keep_their_areas_and_escape() {
  new_case
  start_weston_x11 800x400 560x560 400x720 640x480 || { fail "weston's X11 backend did not start"; return; }
  settings_for_span
  # Each large block of memory its own mapping, returned when freed.
  MALLOC_MMAP_THRESHOLD_=65536 start_fulmeno /s -count 100 -chance 30
  all_show_bolts screen0 screen1 screen2 screen3 || return
  output_removed screen0 800x400 screen1 screen2 screen3 &&
    output_removed screen2 400x720 screen1 screen3 || return
  # The X focus went with the windows closed; keys reach weston again
  # where the pointer is.
  weston_xdotool mousemove --window "$(weston_window screen1)" 280 280
  key Escape
  if ended_with 0; then pass "weston-x11: outputs removed, Escape still ends it with 0"
  else fail "weston-x11: outputs removed: Escape: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/stderr")"; fi
}

all_show_bolts() {  # all_show_bolts OUTPUT...
  local output
  for output in "$@"; do
    wait_for shows fade "$output" || { fail "weston-x11: $output: $(shows fade "$output")"; return 1; }
  done
}

output_removed() {  # output_removed OUTPUT ITS-SIZE OUTPUTS-LEFT...
  local output held
  held=$(bitmaps_of "$2")
  close_x11_window "$(weston_window "$1")"
  wait_for eval "! weston_window $1" || { fail "weston kept $1 after its window was closed"; return 1; }
  for output in "${@:3}"; do
    if wait_for shows fade "$output"; then pass "weston-x11: $1 removed, $output still shows bolts of its own size full screen"
    else fail "weston-x11: $1 removed: $output: $(shows fade "$output")"; return 1; fi
  done
  # A sanitizer's allocator keeps freed memory a while.
  # (Read whole: grep -q leaves ldd writing into a closed pipe, and
  # pipefail then takes the build for a plain one.)
  [[ $(ldd "$fulmeno") == *libasan* ]] && return
  [ "$held" -eq 1 ] || { fail "weston-x11: $held bitmaps of $2 before $1 was removed, not 1"; return 1; }
  if wait_for test "$(bitmaps_of "$2")" -eq 0; then pass "weston-x11: the area of $1 freed"
  else fail "weston-x11: $1 removed, its area's bitmap ($2) still held"; fi
}

# How many blocks of memory the size of a bitmap of WxH (4 bytes a pixel)
# the saver holds: with MALLOC_MMAP_THRESHOLD_ each is a mapping of its own
# (its pictures for the compositor are mappings of named shared memory).
bitmaps_of() {
  local bytes=$((${1%x*} * ${1#*x} * 4)) range perms offset device inode path count=0 size
  while read -r range perms offset device inode path; do
    size=$((16#${range#*-} - 16#${range%-*}))
    [ -z "$path" ] && [ "$size" -ge "$bytes" ] && [ "$size" -le $((bytes + 8192)) ] && count=$((count + 1))
  done <"/proc/$saver/maps"
  echo "$count"
}

# What a window manager sends when the user closes a window.
close_x11_window() {
  DISPLAY="$weston_x11_display" /usr/bin/python3 - "$1" <<'EOF'
import sys
from Xlib import X, display, protocol
shown = display.Display()
window = shown.create_resource_object("window", int(sys.argv[1], 0))
close = protocol.event.ClientMessage(window=window, client_type=shown.intern_atom("WM_PROTOCOLS"),
                                     data=(32, [shown.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(close)
shown.flush()
EOF
}

# The program's own protocol trace (WAYLAND_DEBUG) judged by the rules of
# shared buffers: a buffer the compositor holds is never drawn into and
# attached again; no picture is committed while the last one's frame
# callback is pending; damage lies where the picture is shown (the chosen
# size, 800x600, lies between the bars of a 1068x600 buffer that fills the
# 1280x720 output). Sway is stopped a while,
# again and again, so pictures wait long for their frame and buffers long
# for their release, and what was held back arrives at once.
test_protocol_rules_in_the_trace() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  : >"$settings"
  WAYLAND_DEBUG=1 start_fulmeno -chance 100
  local round
  for round in 1 2 3; do
    wait_for pictures_committed $((round * 10)) || { fail "trace: fewer than $((round * 10)) pictures"; break; }
    kill -STOP "$compositor"
    sleep 0.5  # the program sleeps meanwhile: nothing to wait for
    kill -CONT "$compositor"
  done
  wait_for pictures_committed 40 || fail "trace: fewer than 40 pictures"
  kill -TERM "$saver"
  ended_with 0 || fail "trace: SIGTERM status $(cat "$runtime/status" 2>/dev/null)"
  if "$check_trace" "$runtime/stderr" --damage-inside 134 0 800 600; then
    pass "trace: held buffers left alone, one picture a frame, damage inside the picture"
  else fail "trace: $("$check_trace" "$runtime/stderr" --damage-inside 134 0 800 600)"; fi
}

# With nothing to show the loop sleeps until its next update: the poll
# it waits in is handed a time to wait, not 0 again and again (a core
# spun at 100 %). Counted from the system calls, not timed.
test_idle_loop_sleeps_between_updates() {
  new_case
  start_sway 1024x768+0
  settings_for_span
  start_fulmeno /s -chance -1
  trace_waits
  polls_counted() { [ "$(grep -c '^p*poll(' "$runtime/polls")" -ge 200 ]; }
  wait_for polls_counted || { fail "idle loop: fewer than 200 polls"; return; }
  local zero total
  cp "$runtime/polls" "$runtime/polls-counted"
  total=$(grep -c '^p*poll(' "$runtime/polls-counted")
  zero=$(grep -c -e '^poll(\[.*\], [0-9]*, 0)' -e '^ppoll(\[.*\], [0-9]*, {tv_sec=0, tv_nsec=0}' "$runtime/polls-counted")
  if [ $((zero * 2)) -lt "$total" ]; then pass "idle loop: $zero of $total polls without a wait"
  else fail "idle loop: $zero of $total polls without a wait, the loop spins"; fi
}

# Once the compositor asks for no more frames (weston blanks its output
# after a second without input) the program sleeps in a wait without a
# timeout, and a stop signal still ends it at once. Read from the kernel's
# view of the process, not timed: no wake-up in a second, and the system
# call it sleeps in (x86-64's ppoll, 271) handed no timeout.
test_sleeps_while_no_frame_is_asked_for() {
  new_case
  start_weston_headless 640 480 1 || { fail "weston did not start"; return; }
  settings_for_span
  start_fulmeno /s
  asleep() {
    local before
    before=$(wake_ups "$saver")
    sleep 1
    [ "$(wake_ups "$saver")" -eq "$before" ]
  }
  if ! wait_for asleep; then fail "weston blanked: the program still wakes"; return; fi
  local number fds count timeout
  read -r number fds count timeout _ <"/proc/$saver/syscall"
  if [ "$number $timeout" = "271 0x0" ]; then pass "weston blanked: the program sleeps in a wait without a timeout"
  else fail "weston blanked: the program sleeps in system call $number $fds $count $timeout"; fi
  kill -TERM "$saver"
  if ended_with 0; then pass "weston blanked: SIGTERM ends the sleep with 0"
  else fail "weston blanked: SIGTERM: status $(cat "$runtime/status" 2>/dev/null)"; fi
}

# How often the process went to sleep and woke up so far.
wake_ups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

# The program's waits, one a line, in $runtime/polls.
trace_waits() {
  strace -q -p "$saver" -e trace=poll,ppoll -o "$runtime/polls" &
  background+=($!)
}

pictures_committed() { [ "$(grep -c 'wl_surface[@#][0-9]*\.commit()' "$runtime/stderr")" -ge "$1" ]; }

# Each host's start, its left button, screenshots of every output and its
# Escape key, as the tests of other features lean on them.
button_and_escape_on() {  # button_and_escape_on HOST [CHECK...]: checks while the button is held
  local output lit=yes extra
  settings_for_span
  start_fulmeno /s -chance -1
  # Covered (black) first: a button pressed before the window is there
  # never reaches it.
  for output in $(outputs); do
    wait_for shows black "$output" || fail "$1: $output not covered in black"
  done
  # Where a window's arrival cannot be seen (KWin's desktop is black too),
  # a press may come before it: pressed again until bolts show.
  pressed_lights() { button_up left && pointer_move 1 1 && button_down left && shows lit "$1"; }
  for output in $(outputs); do
    wait_for pressed_lights "$output" || { lit=""; fail "$1: the left button held lights no bolts on $output"; }
  done
  [ -z "$lit" ] || pass "$1: the left button held lights every output ($(outputs | paste -sd ' '))"
  for extra in "${@:2}"; do "$extra"; done
  button_up left
  key Escape
  if ended_with 0; then pass "$1: Escape ends with 0"
  else fail "$1: Escape: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
}

# The second monitor unplugged while bolts run on both, then plugged back.
monitor_removed_and_added_back() {
  gnome_monitors Meta-0
  wait_for test "$(outputs)" = Meta-0 || fail "gnome: Meta-1 not removed: $(outputs | paste -sd ' ')"
  sleep 1  # no condition tells that the program has seen it; an end would show in its status
  if [ ! -s "$runtime/status" ] && wait_for shows lit Meta-0; then pass "gnome: a monitor removed, the other keeps its bolts"
  else fail "gnome: monitor removed: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
  gnome_monitors Meta-0 Meta-1
  if wait_for shows lit Meta-1; then pass "gnome: the monitor added back gets bolts"
  else fail "gnome: the monitor added back shows no bolts"; fi
}

test_weston_x11_button_and_escape() {
  new_case
  start_weston_x11 2 || { fail "weston's X11 backend did not start"; return; }
  button_and_escape_on weston-x11
}

# One KWin at scale 1.5 (1280x720 logical, 1920x1080 pixels), which offers
# wp_fractional_scale_v1: bolts at the output's own pixels; the default
# 800x600 scaled by 1.8 to fill its height between bars of 240; then the
# README's swayidle recipe, which works there unchanged.
test_kwin_fractional_scale_chosen_size_and_swayidle() {
  new_case
  start_kwin 1280 720 --scale 1.5 || { fail "KWin did not start"; return; }
  local output
  output=$(outputs | head -n1)
  settings_for_span
  # Enough bolts that one is near the bottom in most screenshots.
  start_fulmeno /s -count 100 -chance 30
  if wait_for shows fade "$output"; then pass "kwin: scale 1.5, bolts at the output's own pixels"
  else fail "kwin: scale 1.5: $(shows fade "$output")"; fi
  kill -TERM "$saver"
  ended_with 0 || fail "kwin: SIGTERM: status $(cat "$runtime/status" 2>/dev/null)"
  rm -f "$runtime/pid" "$runtime/status"
  chosen_size_fills kwin "$output" 240 1440 1080 && pass "kwin: a chosen size fills the output's height at scale 1.5"
  kill -TERM "$saver"
  ended_with 0 || fail "kwin: SIGTERM: status $(cat "$runtime/status" 2>/dev/null)"
  swayidle_recipe_on kwin "$output"
}

test_kwin_button_and_escape() {
  new_case
  start_kwin 1280 720 || { fail "KWin did not start"; return; }
  button_and_escape_on kwin
}

test_gnome_button_monitors_and_escape() {
  new_case
  start_gnome 1024x768 800x600 || { fail "GNOME Shell did not start"; return; }
  button_and_escape_on gnome monitor_removed_and_added_back
  # Alt+F4, the desktop's way to close a window, ends it as Escape does.
  rm -f "$runtime/pid" "$runtime/status"
  start_fulmeno /s
  wait_for shows lit Meta-0 || fail "gnome: no bolts before Alt+F4"
  key_down Alt_L
  key F4
  key_up Alt_L
  if ended_with 0; then pass "gnome: Alt+F4 (the close request) ends it with 0"
  else fail "gnome: Alt+F4: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
}

# The chosen size fills the first monitor (1024x768, no bars); that one
# removed, it fills the other (1280x720, bars of 160), which GNOME does not
# configure again: only the removal itself can move the picture there.
test_gnome_chosen_size_first_monitor_removed() {
  new_case
  start_gnome 1024x768 1280x720 || { fail "GNOME Shell did not start"; return; }
  chosen_size_fills gnome Meta-0 0 1024 768 || return
  gnome_monitors Meta-1
  wait_for test "$(outputs)" = Meta-1 || { fail "gnome: Meta-0 not removed: $(outputs | paste -sd ' ')"; return; }
  if wait_for shows fills Meta-1 159 0 962 720; then pass "gnome: the first monitor removed, a chosen size fills the other"
  else fail "gnome: the first monitor removed: $(shows fills Meta-1 159 0 962 720)"; fi
  kill -TERM "$saver"
  ended_with 0 || fail "gnome: SIGTERM: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/stderr")"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# "PID TICKS" of every process of the user: the compositor and its helpers.
user_ticks() {
  local pid
  for pid in $(pgrep -u "$user"); do echo "$pid $(cpu_ticks "$pid" 2>/dev/null || echo 0)"; done
}

# The ticks the user's processes took between two user_ticks files.
ticks_between() {
  awk 'NR == FNR { start[$1] = $2; next } { sum += $2 - ($1 in start ? start[$1] : 0) } END { print sum + 0 }' "$1" "$2"
}

share() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v s="$2" 'BEGIN { printf "%.1f %%", 100 * t / hz / s }'; }

# The share of one core that Fulmeno and the compositor (with its helpers)
# take with two 1920x1080 outputs and the default settings, over 30 s; the
# compositor alone first, before Fulmeno starts.
measure_cpu() {  # measure_cpu sway|kwin|gnome
  new_case
  case $1 in
    sway) start_sway 1920x1080+0 1920x1080+1920 ;;
    kwin) start_kwin 1920 1080 --output-count 2 ;;
    gnome) start_gnome 1920x1080 1920x1080 ;;
  esac || { echo "$1 did not start" >&2; return 1; }
  local seconds=30 output program
  sleep 2
  user_ticks >"$runtime/ticks-0"
  sleep "$seconds"
  user_ticks >"$runtime/ticks-1"
  settings_for_span
  start_fulmeno /s
  for output in $(outputs); do wait_for shows lit "$output"; done
  sleep 2
  program=$(cpu_ticks "$saver")
  user_ticks >"$runtime/ticks-2"
  sleep "$seconds"
  user_ticks >"$runtime/ticks-3"
  program=$(($(cpu_ticks "$saver") - program))
  local alone with
  alone=$(ticks_between "$runtime/ticks-0" "$runtime/ticks-1")
  with=$(ticks_between "$runtime/ticks-2" "$runtime/ticks-3")
  echo "$1, share of one core over $seconds s, two 1920x1080 outputs: Fulmeno $(share "$program" "$seconds")," \
    "$1 $(share "$with" "$seconds") ($(share "$alone" "$seconds") before Fulmeno started)," \
    "together $(share $((program + with)) "$seconds"); load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The share of one core the process ($1) and the compositor take over
# $seconds, and the process's wake-ups a second: "program compositor wake-ups".
cost_over() {
  local ticks compositor_ticks wakes
  ticks=$(cpu_ticks "$1") compositor_ticks=$(cpu_ticks "$compositor") wakes=$(wake_ups "$1")
  sleep "$seconds"
  awk -v p=$(($(cpu_ticks "$1") - ticks)) -v c=$(($(cpu_ticks "$compositor") - compositor_ticks)) \
    -v w=$(($(wake_ups "$1") - wakes)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN { printf "%.2f %.2f %.0f\n", 100 * p / hz / s, 100 * c / hz / s, w / s }'
}

floor_shows() { [ "$(wake_ups "$floor_pid")" -ge 60 ]; }

# Fulmeno with the default settings on two 1920x1080 outputs of sway, beside
# the floor (benchmarks/wayland-floor.c: the same pictures a second, each
# damaging one box of the same area, nothing else), each for $seconds in
# turn, $runs times. The pictures and their damage come from a traced run
# of their own, as tracing costs.
measure_floor() {  # measure_floor [SECONDS [RUNS]]
  seconds=${1:-30}
  local runs=${2:-3} run floor summary side program floor_cost start frames
  floor=$(wayland_client wayland-floor "$here/../benchmarks/wayland-floor.c" \
    "$here/../protocols/wlr-layer-shell-unstable-v1.xml" \
    "$(pkg-config --variable=pkgdatadir wayland-protocols)/stable/xdg-shell/xdg-shell.xml")
  new_case
  start_sway 1920x1080+0 1920x1080+1920
  settings_for_span
  WAYLAND_DEBUG=1 start_fulmeno /s
  wait_for pictures_committed 300 || { fail "measure: fewer than 300 pictures"; return 1; }
  kill -TERM "$saver" && ended_with 0
  read -r -a summary < <("$check_trace" "$runtime/stderr" --summary)
  side=$(awk -v a="${summary[1]}" 'BEGIN { printf "%d", sqrt(a) + 0.5 }')
  echo "Fulmeno shows ${summary[0]} pictures a second, each damaging ${summary[1]} pixels on average;" \
    "the floor damages one box of ${side}x${side}"
  for ((run = 1; run <= runs; run++)); do
    start_fulmeno /s
    wait_for shows lit HEADLESS-1 || { fail "measure: no bolts"; return 1; }
    read -r -a program < <(cost_over "$saver")
    kill -TERM "$saver" && ended_with 0
    start=$EPOCHREALTIME
    "$floor" "$side" "$side" >"$runtime/floor.out" &
    floor_pid=$!
    background+=("$floor_pid")
    wait_for floor_shows || { fail "measure: the floor shows nothing"; return 1; }
    read -r -a floor_cost < <(cost_over "$floor_pid")
    kill -TERM "$floor_pid" && wait "$floor_pid"
    frames=$(awk '/^frames/ { print $2 }' "$runtime/floor.out")
    awk -v run="$run" -v s="$seconds" -v f="$frames" -v t="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')" \
      -v p="${program[0]}" -v pc="${program[1]}" -v pw="${program[2]}" \
      -v q="${floor_cost[0]}" -v qc="${floor_cost[1]}" -v qw="${floor_cost[2]}" 'BEGIN {
      printf "run %d, %d s each: Fulmeno %.2f %% of a core, %d wake-ups/s (sway %.2f %%); " \
        "floor %.2f %%, %d wake-ups/s, %.0f pictures/s (sway %.2f %%); Fulmeno/floor %.2f\n",
        run, s, p, pw, pc, q, qw, f / t, qc, (q > 0 ? p / q : 0) }'
  done
}
case $measure in
  --measure-cpu)
    for host in "${@:2}"; do measure_cpu "$host"; end_case; done
    [ $# -gt 1 ] || { measure_cpu sway; end_case; }
    exit 0 ;;
  --measure-floor) measure_floor "${@:2}"; exit 0 ;;
esac

# Names of test functions after the binary run only those.
run_tests "${@:2}"
echo "all Wayland checks passed"
