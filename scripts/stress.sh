#!/usr/bin/env bash
# Starts and ends the built saver N times on a virtual display of its own,
# ending it by Escape, SIGTERM, SIGINT and SIGHUP in turn (or by the ways
# named after N), and reports every run that crashed, hung or left the
# settings file other than expected. Each run starts without a settings
# file, so each clean end must leave the seven defaults.
# Usage: scripts/stress.sh N [escape|term|int|hup ...]
# Exits non-zero when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:?usage: scripts/stress.sh N [escape|term|int|hup ...]}
shift
ways=("$@")
[ ${#ways[@]} -gt 0 ] || ways=(escape term int hup)
for way in "${ways[@]}"; do
  case "$way" in escape | term | int | hup) ;; *) echo "stress: unknown way to end: $way" >&2; exit 2 ;; esac
done

scripts/install-deps.sh
scripts/build.sh
program="$PWD/build/fulmeno"
expected_settings=$'bpp=0\nchance_of_new_thunder=2\ndoClearEveryFrame=0\nlaptopmode=0\nnr_of_thunders=6\nxRes=800\nyRes=600'
gone_within=5  # seconds after the key or signal

scratch=$(mktemp -d)
xvfb=""
saver=""
cleanup() {
  [ -z "$saver" ] || kill -KILL "$saver" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "stress: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

# Running and not yet a zombie (an ended child that has not been waited for).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$(cut -d' ' -f1 <<<"${stat##*) }")" != Z ]
}

window_is_up() { xdotool search --name '^fulmeno$' >/dev/null 2>&1; }

# Waits until the process has ended, at most the given number of seconds.
gone_after() {
  local deadline=$((SECONDS + $2))
  while alive "$1"; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Escape counts only while held, and only once the keyboard is installed:
# keep pressing it until the program has gone.
press_escape_until_gone() {
  local deadline=$((SECONDS + gone_within))
  while alive "$1" && [ $SECONDS -lt "$deadline" ]; do
    xdotool keydown Escape 2>/dev/null || true
    sleep 0.2
    xdotool keyup Escape 2>/dev/null || true
  done
  gone_after "$1" 1
}

# The settings file sits in the working folder, or in the configuration
# folder where newer builds keep it; exactly one of them must hold it.
settings_problem() {
  local work=$1 found=() file
  for file in "$work/run/fulmeno.ini" "$work/config/fulmeno/fulmeno.ini"; do
    [ ! -e "$file" ] || found+=("$file")
  done
  if [ ${#found[@]} -ne 1 ]; then
    echo "${#found[@]} settings files"
  elif [ "$(cat "${found[0]}")" != "$expected_settings" ] || [ "$(tail -c1 "${found[0]}" | od -An -c | tr -d ' ')" != '\n' ]; then
    echo "settings file holds: $(tr '\n' ' ' <"${found[0]}")"
  fi
}

show_threads() {
  command -v gdb >/dev/null || return 0
  gdb -p "$1" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' | sed 's/^/    /' >&2 || true
}

crashed=0
hung=0
bad_settings=0
for run in $(seq "$runs"); do
  way=${ways[$(((run - 1) % ${#ways[@]}))]}
  work="$scratch/$run"
  mkdir -p "$work/run" "$work/config"
  (cd "$work/run" && XDG_CONFIG_HOME="$work/config" exec "$program" /s) 2>"$work/stderr" &
  saver=$!
  for _ in $(seq 200); do
    if window_is_up || ! alive "$saver"; then break; fi
    sleep 0.05
  done
  # End it at different moments of its run: at once, or after some frames.
  sleep "0.$((RANDOM % 5))"

  problem=""
  case "$way" in
    escape) press_escape_until_gone "$saver" || problem=hung ;;
    *)
      kill -s "${way^^}" "$saver" 2>/dev/null || true
      gone_after "$saver" "$gone_within" || problem=hung
      ;;
  esac
  if [ "$problem" = hung ]; then
    hung=$((hung + 1))
    echo "stress: run $run ($way) hung; its threads:" >&2
    show_threads "$saver"
    kill -KILL "$saver" 2>/dev/null || true
  fi
  status=0
  { wait "$saver"; } 2>/dev/null || status=$?
  saver=""
  if [ -z "$problem" ] && [ "$status" -ne 0 ]; then
    crashed=$((crashed + 1))
    problem=crashed
    echo "stress: run $run ($way) crashed: exit status $status; its error output:" >&2
    sed 's/^/    /' "$work/stderr" >&2
  fi
  if [ -z "$problem" ]; then
    settings=$(settings_problem "$work")
    if [ -n "$settings" ]; then
      bad_settings=$((bad_settings + 1))
      echo "stress: run $run ($way) left a bad settings file: $settings" >&2
    fi
  fi
  rm -rf "$work"
done

echo "stress: $runs runs, $crashed crashed, $hung hung, $bad_settings bad settings"
[ $((crashed + hung + bad_settings)) -eq 0 ]
