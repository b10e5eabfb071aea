# GNOME Shell 43 headless for scripts/wayland-hosts.sh's words: start_gnome
# WxH, then key, pointer_move and screenshot, as the test user; $host_bus is
# the session's bus.

gnome_driver=""

# GNOME Shell inside a session bus of its own (pointed at as the system bus
# too: its login-manager code dies without one), at 10 Hz: llvmpipe at 60
# keeps both cores busy.
start_gnome() {
  host=gnome
  export WAYLAND_DISPLAY=wayland-gnome
  local home=$runtime
  mkdir -p "$home/.local/share/gnome-shell" "$home/cache"
  touch "$home/.local/share/gnome-shell/lock-warning-shown"  # no "Screen Lock disabled" notice
  chown -R "$user:" "$home/.local" "$home/cache"
  start_compositor env LIBGL_ALWAYS_SOFTWARE=1 XDG_CACHE_HOME="$home/cache" dbus-run-session -- sh -c \
    'echo "$DBUS_SESSION_BUS_ADDRESS" >"$XDG_RUNTIME_DIR/bus-address"
     DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" exec gnome-shell --headless --wayland --no-x11 \
       --virtual-monitor '"$1"'@10 --wayland-display='"$WAYLAND_DISPLAY" || return 1
  host_bus=$(cat "$runtime/bus-address")
  # It opens the overview once started: then it is closed.
  wait_for overview_is true || { cat "$runtime/gnome.log" >&2; return 1; }
  wait_for overview_closed || { echo "GNOME's overview stays open" >&2; return 1; }
  [ -n "$gnome_driver" ] || gnome_driver=$(user_copy "$wayland_hosts_dir/../tests/idle/gnome-driver.py")
  as_user
  coproc gnome_input { "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" /usr/bin/python3 "$gnome_driver" input 2>&1; }
  background+=("$gnome_input_PID")
  local answer
  read -r -t "$patience" answer <&"${gnome_input[0]}" && [ "$answer" = ready ] ||
    { echo "GNOME's remote desktop input did not start: $answer $(timeout 1 cat <&"${gnome_input[0]}")" >&2; return 1; }
}

overview_is() {
  on_bus gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive | grep -q "<$1>"
}

overview_closed() {
  on_bus gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' && overview_is false
}

gnome_input() {
  local answer
  echo "$*" >&"${gnome_input[1]}" && read -r -t "$patience" answer <&"${gnome_input[0]}" && [ "$answer" = done ]
}

key_gnome() { gnome_input key "$1"; }
pointer_move_gnome() { gnome_input move "$1" "$2"; }
outputs_gnome() { echo Virtual-1; }

# The whole screen (one virtual monitor) as PPM.
screenshot_gnome() {
  local shot="$runtime/gnome-shot.png"
  rm -f "$shot"
  on_bus /usr/bin/python3 "$gnome_driver" shot "$shot" && convert "$shot" -alpha off "ppm:$2"
}
