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
  kwin-wayland plasma-wayland-protocols dbus python3-gi >/dev/null
check="$here/../tests/wayland/check-picture.py"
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

test_explicit_size_centred_and_sigterm_saves() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  : >"$settings"  # no keys: the defaults (800x600) are used and saved
  start_fulmeno -chance 100
  wait_for shows inside HEADLESS-1 240 60 800 600 || fail "800x600: no bolts, or bolts outside the centre"
  shows inside HEADLESS-1 240 60 800 600 || fail "800x600: bolts outside the centred picture"
  shows black HEADLESS-2 || fail "800x600: the second output is not black"
  kill -TERM "$saver"
  if ended_with 0 && grep -qx "xRes=800" "$settings"; then pass "a chosen size centred on the first output; SIGTERM ends with 0, settings saved"
  else fail "SIGTERM: status $(cat "$runtime/status" 2>/dev/null), settings: $(tr '\n' ' ' <"$settings")"; fi
}

test_held_a_starts_bolts_on_every_output() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  settings_for_span
  start_fulmeno /s -chance -1
  key_down a
  local lit=yes
  wait_for shows lit HEADLESS-1 || lit=""
  wait_for shows lit HEADLESS-2 || lit=""
  key_up a
  [ -n "$lit" ] && pass "A held starts bolts on both outputs" || fail "A held: not both outputs lit"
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
  kill -TERM "$compositor"
  if ended_with 1 && [ "$(wc -l <"$runtime/stderr")" -eq 1 ]; then pass "the compositor gone: exit 1, one line ($(cat "$runtime/stderr"))"
  else fail "compositor gone: status $(cat "$runtime/status" 2>/dev/null), stderr: $(cat "$runtime/stderr")"; fi
}

test_swayidle_recipe() {
  new_case
  start_sway 1024x768+0
  settings_for_span
  local bin
  bin=$(dirname "$(user_copy "$fulmeno")")
  # The README's recipe, with a short timeout.
  as_user
  "${as_user[@]}" PATH="$bin:$PATH" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_RUNTIME_DIR="$runtime" \
    XDG_CONFIG_HOME="$XDG_CONFIG_HOME" USER="$user" \
    swayidle timeout 1 'fulmeno /s' resume 'pkill -x -u "$USER" fulmeno' >"$runtime/swayidle.log" 2>&1 &
  local idler=$!
  background+=("$idler")
  chown -R "$user:" "$XDG_CONFIG_HOME"
  running() { pgrep -x -u "$user" fulmeno | while read -r pid; do ps -o stat= -p "$pid"; done | grep -qv Z; }
  if ! wait_for running; then fail "swayidle: Fulmeno never started"; return; fi
  wait_for shows lit HEADLESS-1 || fail "swayidle: no bolts"
  wtype -k x
  if wait_for eval '! running'; then pass "swayidle starts it on idle, a key ends it"
  else fail "swayidle: Fulmeno still running after a key"; fi
  # Idle again, swayidle starts it again; the pointer moved ends it too;
  # with the session gone it ends.
  if ! wait_for running; then fail "swayidle: Fulmeno not started again"; return; fi
  wait_for shows lit HEADLESS-1 || fail "swayidle: no bolts the second time"
  pointer_move 5 5
  if wait_for eval '! running'; then pass "swayidle: the pointer moved ends it"
  else fail "swayidle: Fulmeno still running after the pointer moved"; fi
  kill "$idler" "$compositor"
  wait_for eval '! running' || fail "swayidle: a Fulmeno process left after the session"
}

test_weston_xdg_shell() {
  new_case
  start_weston_headless 1024 768 || { fail "weston did not start"; return; }
  settings_for_span
  start_fulmeno /s -chance 100
  if wait_for shows lit headless; then pass "weston: the xdg-shell window shows bolts"
  else fail "weston: no bolts"; fi
  kill -HUP "$saver"
  ended_with 0 || fail "weston: SIGHUP status $(cat "$runtime/status" 2>/dev/null)"
}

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

test_kwin_button_and_escape() {
  new_case
  start_kwin 1280 720 || { fail "KWin did not start"; return; }
  button_and_escape_on kwin
}

test_gnome_button_monitors_and_escape() {
  new_case
  start_gnome 1024x768 800x600 || { fail "GNOME Shell did not start"; return; }
  button_and_escape_on gnome monitor_removed_and_added_back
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
