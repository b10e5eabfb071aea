#!/usr/bin/env bash
# The native Wayland mode against real headless compositors, run as an
# unprivileged user by scripts/wayland-hosts.sh: sway 1.7 (the layer-shell
# overlay), weston 10 (the xdg-shell fallback; headless, and its X11 backend
# for keys and the pointer), KWin 5.27 and GNOME Shell 43 (monitors removed
# and added back). Xwayland off and DISPLAY unset.
# Usage: test-wayland.sh [--measure-cpu] PATH-OF-FULMENO [TEST...]
# --measure-cpu prints instead the share of one core that Fulmeno and sway
# take with two 1920x1080 outputs and the default settings.
set -euo pipefail

measure=""
[ "${1:-}" = --measure-cpu ] && { measure=yes; shift; }
fulmeno=$(realpath "${1:?usage: $0 [--measure-cpu] PATH-OF-FULMENO [TEST...]}")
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

test_run_sh_on_wayland_without_display() {
  new_case
  start_sway 1280x720+0
  settings_for_span
  chown -R "$user:" "$XDG_CONFIG_HOME"
  local checkout binary
  checkout=$(run_sh_copy)
  chown "$user:" "$checkout"
  binary=$(user_copy "$fulmeno")
  as_user
  (
    set +e
    "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
      FULMENO_BINARY="$binary" "$checkout/scripts/run.sh" >"$runtime/run.log" 2>&1
    echo $? >"$runtime/status"
  ) &
  background+=($!)
  if ! wait_for shows fade HEADLESS-1; then fail "run.sh under sway: no bolts on the output ($(cat "$runtime/run.log"))"; return; fi
  key Escape
  if ended_with 0 && ! grep -q "virtual" "$runtime/run.log"; then pass "run.sh under sway without DISPLAY: bolts on the output, Escape ends it"
  else fail "run.sh under sway: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/run.log")"; fi
}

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
  if ended_with 0 && "$check" lit "$checkout/build/screenshot.png"; then pass "run.sh without any display: ends by itself with a screenshot of bolts"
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
# takes full screen back from every window when its outputs change).
test_weston_x11_output_removed_others_keep_their_areas() {
  new_case
  start_weston_x11 3 || { fail "weston's X11 backend did not start"; return; }
  settings_for_span
  start_fulmeno /s
  wait_for shows fade screen0 || fail "three outputs: screen0 shows no bolts"
  close_x11_window "$(weston_window screen0)"
  wait_for eval '! weston_window screen0' || fail "weston kept screen0 after its window was closed"
  local output
  for output in screen1 screen2; do
    if wait_for shows fade "$output"; then pass "weston-x11: screen0 removed, $output still shows its bolts full screen"
    else fail "weston-x11: screen0 removed: $output: $(shows fade "$output")"; fi
  done
  kill -TERM "$saver"
  ended_with 0 || fail "screen0 removed: status $(cat "$runtime/status" 2>/dev/null), $(cat "$runtime/stderr")"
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
# for their release, while the program runs on.
test_protocol_rules_in_the_trace() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  : >"$settings"
  WAYLAND_DEBUG=1 start_fulmeno -chance 100
  local round ticks
  for round in 1 2 3; do
    wait_for pictures_committed $((round * 10)) || { fail "trace: fewer than $((round * 10)) pictures"; break; }
    ticks=$(cpu_ticks "$saver")
    kill -STOP "$compositor"
    # Read afresh on each try: a value read once never grows.
    wait_for eval '[ "$(cpu_ticks "$saver")" -ge $((ticks + 3)) ]'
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
  strace -q -p "$saver" -e trace=poll -o "$runtime/polls" &
  background+=($!)
  polls_counted() { [ "$(grep -c '^poll(' "$runtime/polls")" -ge 200 ]; }
  wait_for polls_counted || { fail "idle loop: fewer than 200 polls"; return; }
  local zero total
  cp "$runtime/polls" "$runtime/polls-counted"
  total=$(grep -c '^poll(' "$runtime/polls-counted")
  zero=$(grep -c '^poll(\[.*\], [0-9]*, 0)' "$runtime/polls-counted")
  if [ $((zero * 2)) -lt "$total" ]; then pass "idle loop: $zero of $total polls without a wait"
  else fail "idle loop: $zero of $total polls without a wait, the loop spins"; fi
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

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

measure_cpu() {
  new_case
  start_sway 1920x1080+0 1920x1080+1920
  settings_for_span
  start_fulmeno /s
  wait_for shows lit HEADLESS-1
  sleep 2
  local seconds=30 program=$(cpu_ticks "$saver") compositor_ticks=$(cpu_ticks "$compositor")
  sleep "$seconds"
  program=$(($(cpu_ticks "$saver") - program))
  compositor_ticks=$(($(cpu_ticks "$compositor") - compositor_ticks))
  awk -v p="$program" -v c="$compositor_ticks" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN {
    printf "share of one core over %d s, two 1920x1080 outputs: Fulmeno %.1f %%, sway %.1f %%, together %.1f %%\n",
      s, 100 * p / hz / s, 100 * c / hz / s, 100 * (p + c) / hz / s }'
}
[ -z "$measure" ] || { measure_cpu; exit 0; }

# Names of test functions after the binary run only those.
run_tests "${@:2}"
echo "all Wayland checks passed"
