#!/usr/bin/env bash
# Installs everything the program, its tests and its benchmarks need on Debian 12.
# Idempotent: a second run changes nothing. Needs root and Debian's package archive.
set -euo pipefail

FTXUI_VERSION=5.0.0
# FTXUI is built with the project's patches (scripts/ftxui-patches); the prefix names the patch
# level so that an unpatched or older build is never taken for this one. Raise the level whenever
# a patch changes, in CMakeLists.txt's ZELK_FTXUI_PREFIX too.
FTXUI_PATCH_LEVEL=zelk6
FTXUI_PREFIX=${ZELK_DEPS_PREFIX:-/opt/zelk-deps}/ftxui-${FTXUI_VERSION}-${FTXUI_PATCH_LEVEL}
FTXUI_PATCHES=$(cd "$(dirname "$0")/ftxui-patches" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Debian 12's libcurl has no WebSocket support and its SQLCipher is 3.x: both come
# from bookworm-backports, pinned so that only these packages are taken from it.
backports=/etc/apt/sources.list.d/zelk-bookworm-backports.sources
pin=/etc/apt/preferences.d/zelk-backports
trixie_src=/etc/apt/sources.list.d/zelk-trixie-src.sources
changed=0
write_if_changed() { # path content
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$2" ]; then
    printf '%s\n' "$2" >"$1"
    changed=1
  fi
}
write_if_changed "$backports" "Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
write_if_changed "$pin" "Package: *
Pin: release n=bookworm-backports
Pin-Priority: -1

Package: libcurl4-openssl-dev libcurl4 curl libsqlcipher-dev libsqlcipher1 sqlcipher
Pin: release n=bookworm-backports
Pin-Priority: 990"
# Debian 12 has no FTXUI: its source package comes from trixie (sources only, never binaries).
write_if_changed "$trixie_src" "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"

stamp=/var/lib/apt/zelk-deps-updated
if [ "$changed" = 1 ] || [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
  apt-get update -q
  touch "$stamp"
fi

packages=(
  build-essential g++ cmake ninja-build pkg-config git dpkg-dev ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev
  nlohmann-json3-dev libssl-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-bin
  libboost-dev tmux
  clang llvm libclang-rt-14-dev
  libcurl4-openssl-dev libsqlcipher-dev
  sqlcipher libsecret-tools
  # Allocators the heap's tests preload in place of the C library's.
  libjemalloc2 libtcmalloc-minimal4 libmimalloc2.0
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The backports versions are required even when an older one is already installed.
dpkg --compare-versions "$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev 2>/dev/null || echo 0)" ge 8 || missing+=(libcurl4-openssl-dev)
dpkg --compare-versions "$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null || echo 0)" ge 4 || missing+=(libsqlcipher-dev)
# The end-to-end tests open the history with the sqlcipher shell, which must read SQLCipher 4 files.
dpkg --compare-versions "$(dpkg-query -W -f='${Version}' sqlcipher 2>/dev/null || echo 0)" ge 4 || missing+=(sqlcipher)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$FTXUI_PREFIX/lib/cmake/ftxui/ftxui-config.cmake" ] &&
   [ ! -f "$FTXUI_PREFIX/lib/x86_64-linux-gnu/cmake/ftxui/ftxui-config.cmake" ]; then
  work=$(mktemp -d)
  chmod 755 "$work" # apt hands downloads to its own unprivileged user
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -q --download-only "ftxui=${FTXUI_VERSION}-2" >/dev/null &&
    dpkg-source -x ftxui_${FTXUI_VERSION}-2.dsc src >/dev/null)
  for patch_file in "$FTXUI_PATCHES"/*.patch; do
    patch -d "$work/src" -p1 --forward --quiet <"$patch_file"
  done
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$FTXUI_PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DFTXUI_BUILD_EXAMPLES=OFF -DFTXUI_BUILD_DOCS=OFF -DFTXUI_BUILD_TESTS=ON \
    -DFTXUI_ENABLE_INSTALL=ON >/dev/null
  cmake --build "$work/build" >/dev/null
  # FTXUI's own tests must still pass with the patches applied.
  (cd "$work/build" && ./ftxui-tests --gtest_brief=1 </dev/null >"$work/ftxui-tests.log" 2>&1) || {
    tail -n 40 "$work/ftxui-tests.log" >&2
    echo "FTXUI's tests failed with the project's patches applied." >&2
    exit 1
  }
  cmake --install "$work/build" >/dev/null
fi
echo "Dependencies are installed (FTXUI in $FTXUI_PREFIX)."
