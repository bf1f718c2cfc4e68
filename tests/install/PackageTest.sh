#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a
# scratch root and runs the programs from there; checks what a workshop
# gets from it (programs, menu entry, icon, manual pages, the command line's
# completion) and that lintian finds no error in it.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

for tool in cpack dpkg-deb lintian desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup installs it"
done

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/ulvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work")"

[ "$(dpkg-deb -f "$deb" Package)" = ulvane ] || fail "the package is not called ulvane"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "the package is not for amd64"
# Dependencies found from the programs' shared libraries.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libqt6serialport6 libstdc++6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
programs=(ulvane-programmer ulvane-port ulvane-sim ulvane-fwu)
[ -e "$bin/ulvane" ] && programs+=(ulvane)
for program in "${programs[@]}"; do
  [ -x "$bin/$program" ] || fail "missing program: usr/bin/$program"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "missing manual page of $program"
  # The page reads without a complaint from man.
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$program.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "manual page of $program: $warnings"
done

# The programs run from the unpacked root.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
# grep reads all of the text: with -q it would stop at the match, and a
# program still writing its help would end in SIGPIPE, which pipefail counts.
"$bin/ulvane-sim" --help | grep -- '--link' >/dev/null || fail "ulvane-sim --help from the package"
"$bin/ulvane-fwu" --help | grep '^Usage: ulvane-fwu' >/dev/null || fail "ulvane-fwu --help from the package"
"$bin/ulvane-port" --help | grep '^Usage: ulvane-port' >/dev/null || fail "ulvane-port --help from the package"
[ ! -e "$XDG_CONFIG_HOME/Brenmoor" ] || fail "ulvane-port --help wrote the settings"
if [ -e "$bin/ulvane" ]; then
  "$bin/ulvane" --version | grep "$version" >/dev/null || fail "ulvane --version from the package does not say $version"
  completion="$root/usr/share/bash-completion/completions/ulvane"
  [ -f "$completion" ] || fail "missing bash completion of ulvane"
  bash -n "$completion" || fail "the bash completion of ulvane does not parse"
else
  [ ! -e "$root/usr/share/bash-completion/completions/ulvane" ] || fail "a completion for a program not packaged"
fi

# The menu entry and its icon.
entry="$root/usr/share/applications/ulvane-programmer.desktop"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[ -x "$bin/$exec_name" ] || fail "Exec=$exec_name is not a packaged program"
icon_name="$(sed -n 's/^Icon=//p' "$entry")"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name is not packaged"
[ -f "$root/usr/share/doc/ulvane/copyright" ] || fail "no copyright file"

# lintian: errors fail, warnings are shown.
lintian --fail-on error "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "$(basename "$deb"): ${programs[*]} run from it; lintian finds no error"
