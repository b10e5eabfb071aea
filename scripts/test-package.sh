#!/usr/bin/env bash
# Checks the install, built as the README says (build-package/, without the
# tests): `cmake --install` into a temporary prefix puts exactly
# the program, its link and theme where screensaver daemons look, the
# xscreensaver set-up command, the manual pages, xscreensaver's description
# and the copyright and changelog there; the Debian package made by CPack
# installs the same under /usr, lintian finds nothing to report on it, the
# manual page opens, and `dpkg -r` takes every file away again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# dpkg-shlibdeps works out the package's dependencies; man-db finds the page.
scripts/install-packages.sh dpkg-dev man-db lintian
cmake -S . -B build-package -DFULMENO_TESTS=OFF >/dev/null
cmake --build build-package -j "$(nproc)" >/dev/null

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# Runs dpkg, waiting while another apt or dpkg holds the lock.
dpkg_waiting() {
  local log="$work/dpkg.log"
  for _ in $(seq 120); do
    if $sudo dpkg "$@" >"$log" 2>&1; then return 0; fi
    grep -q "lock" "$log" || { cat "$log" >&2; return 1; }
    sleep 5
  done
  cat "$log" >&2
  return 1
}

installed_files=(bin/fulmeno bin/fulmeno-xscreensaver-setup libexec/xscreensaver/fulmeno
  share/applications/screensavers/fulmeno.desktop share/doc/fulmeno/changelog.gz share/doc/fulmeno/copyright
  share/man/man1/fulmeno-xscreensaver-setup.1.gz share/man/man6/fulmeno.6.gz share/xscreensaver/config/fulmeno.xml)
expected_list() { printf "$1%s\n" "${installed_files[@]}" | sort; }

# cmake --install into a prefix of its own.
cmake --install build-package --prefix "$work/prefix" >/dev/null
found=$(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$found" = "$(expected_list "")" ]; then
  pass "cmake --install puts exactly the ${#installed_files[@]} files under the prefix"
else
  fail "cmake --install installed:"$'\n'"$found"
fi
"$work/prefix/bin/fulmeno" --version | grep -qx "fulmeno [0-9.]*" \
  && pass "the installed program runs" || fail "the installed program does not run"
"$work/prefix/libexec/xscreensaver/fulmeno" --version | grep -qx "fulmeno [0-9.]*" \
  && pass "the module link runs the program" || fail "libexec/xscreensaver/fulmeno does not run the program"
# mate-screensaver runs a theme's Exec only from its module folders.
theme="$work/prefix/share/applications/screensavers/fulmeno.desktop"
grep -qx "Exec=$work/prefix/libexec/xscreensaver/fulmeno --root" "$theme" \
  && grep -qx "TryExec=$work/prefix/libexec/xscreensaver/fulmeno" "$theme" \
  && grep -qx "Categories=Screensaver;" "$theme" && ! grep -q "NoDisplay" "$theme" \
  && pass "the theme runs the module link with --root" || fail "the theme reads:"$'\n'"$(cat "$theme")"

# The Debian package.
if dpkg-query -W -f='${Status}' fulmeno 2>/dev/null | grep -q "install ok installed"; then
  echo "test-package: the fulmeno package is installed already; remove it first (dpkg -r fulmeno)" >&2
  exit 1
fi
(cd build-package && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/deb" -maxdepth 1 -name 'fulmeno_*.deb' | head -n1)
[ -n "$deb" ] || { echo "test-package: cpack made no .deb" >&2; exit 1; }
pass "cpack built $(basename "$deb")"

contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
[ "$contents" = "$(expected_list usr/)" ] && pass "the package holds the same files under /usr" \
  || fail "the package holds:"$'\n'"$contents"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *liballegro4.4* ]] && pass "depends on the Allegro runtime: $depends" \
  || fail "Depends lacks liballegro4.4: $depends"
# Debian's lintian: no error and no warning. (Its informational tags name
# the settings messages' own spellings, "occured" and "programm".)
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -E "^[EW]: " "$work/lintian.log" >"$work/tags"; then
  fail "lintian reports:"$'\n'"$(cat "$work/tags")"
else
  pass "lintian reports nothing on $(basename "$deb")"
fi
grep -q "Exec=/usr/libexec/xscreensaver/fulmeno --root" \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/screensavers/fulmeno.desktop) \
  && pass "the package's theme names /usr/libexec/xscreensaver/fulmeno" || fail "the package's theme has another Exec"

trap 'dpkg_waiting -r fulmeno >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg_waiting -i "$deb" || fail "dpkg -i"
for file in "${installed_files[@]}"; do
  [ -e "/usr/$file" ] || fail "/usr/$file is missing after dpkg -i"
done
[ -x /usr/bin/fulmeno ] && [ "$(/usr/bin/fulmeno --version)" = "$("$work/prefix/bin/fulmeno" --version)" ] \
  && pass "dpkg -i installed a working /usr/bin/fulmeno" || fail "/usr/bin/fulmeno does not run"
page=$(man -w 6 fulmeno 2>&1) || true
[ "$page" = /usr/share/man/man6/fulmeno.6.gz ] && pass "man -w 6 fulmeno: $page" || fail "man -w 6 fulmeno: $page"
MANWIDTH=80 man 6 fulmeno 2>/dev/null | grep "chance_of_new_thunder" >/dev/null \
  && pass "the manual page opens" || fail "man 6 fulmeno shows no settings"

dpkg_waiting -r fulmeno || fail "dpkg -r"
for file in "${installed_files[@]}"; do
  [ ! -e "/usr/$file" ] && [ ! -L "/usr/$file" ] || fail "/usr/$file is left after dpkg -r"
done
status=$(dpkg-query -W -f='${Status}' fulmeno 2>/dev/null || true)
[[ "$status" != *" installed" ]] && pass "dpkg -r removed the package and its files" \
  || fail "dpkg still lists fulmeno: $status"

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
