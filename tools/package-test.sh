#!/usr/bin/env bash
# Builds the Debian package in the build folder of tools/test.sh, installs it
# on this machine with dpkg (as root), checks that the installed program runs
# and that its manual pages, completion, desktop entry and systemd units are
# where they belong and name the installed program, then removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

if [[ $(id -u) -ne 0 ]]; then
  echo "package-test: dpkg -i needs root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' tollgate 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: a tollgate package is installed already; it is left alone" >&2
  exit 1
fi

# The units name the installed program, so the package's prefix is the build's.
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" --target tollgate tollgate-desktop tollgate_reference
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/tollgate_${version}_$(dpkg --print-architecture).deb"
echo "package-test: $deb"
dpkg-deb --field "$deb" Depends

trap 'dpkg -r tollgate >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null

check() {
  if ! "$@"; then
    echo "package-test: failed: $*" >&2
    exit 1
  fi
}
check test "$(tollgate --version)" = "tollgate $version"
check test "$(tollgate-desktop --version)" = "tollgate-desktop $version"
check man -w tollgate >/dev/null
check man -w tollgate-desktop >/dev/null
check test -f /usr/share/bash-completion/completions/tollgate
check test -f /usr/share/doc/tollgate/help.html
check test -f /usr/share/icons/hicolor/scalable/apps/tollgate.svg
for unit in tollgate.service tollgate@.service; do
  check grep -q "^ExecStart=/usr/bin/tollgate run" "/usr/lib/systemd/user/$unit"
done
if command -v desktop-file-validate >/dev/null; then
  check desktop-file-validate /usr/share/applications/tollgate-desktop.desktop
fi
if command -v systemd-analyze >/dev/null; then
  # The user manager's checks need a runtime folder, which a container lacks;
  # they include that ExecStart names a program that exists.
  runtime=$(mktemp -d)
  (cd /usr/lib/systemd/user && check env XDG_RUNTIME_DIR="$runtime" systemd-analyze verify --user \
    tollgate.service tollgate@account.service)
  rm -rf "$runtime"
fi

dpkg -r tollgate >/dev/null
check test ! -e /usr/bin/tollgate
trap - EXIT
echo "package-test: the package installs, runs and removes cleanly"
