# Shared by the scripts in scripts/: package lists, installation of what is
# missing, and the build configurations.
# shellcheck shell=bash

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# What building the program needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config googletest libgtest-dev
  qt6-base-dev libcanberra-dev qt6-translations-l10n libgl-dev
  libqt6svg6 qt6-qpa-plugins libasio-dev libbenchmark-dev scdoc)
# What making the Debian packages needs beyond that.
PACKAGE_PACKAGES=(debhelper dpkg-dev fakeroot lintian)
# What the tests need beyond that: a desktop rig (X11, and Wayland with
# weston), the Windows cross build
# under Wine, clang for the fuzz targets, ip for the private network where a
# peer vanishes.
TEST_PACKAGES=(xvfb xauth x11-utils xdotool openbox tint2 dbus dbus-x11
  imagemagick desktop-file-utils libglib2.0-bin sox pulseaudio pulseaudio-utils libcanberra-pulse dunst xfce4-notifyd weston qt6-wayland python3-xlib fonts-dejavu-core
  g++-mingw-w64-x86-64-posix wine wine64
  clang-14 libclang-rt-14-dev
  appstream debootstrap iproute2 "${PACKAGE_PACKAGES[@]}")
# What scripts/bench needs beyond building: a display for the Qt benchmarks,
# the IRC daemon that the server is compared with, ip for a vanishing peer.
BENCH_PACKAGES=(xvfb xauth ngircd iproute2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

werror_flag() {
  if [ -n "${CI:-}" ]; then echo "-DKESTROVIA_WERROR=ON"; else echo "-DKESTROVIA_WERROR=OFF"; fi
}

# configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$REPO_ROOT" -B "$REPO_ROOT/$dir" -G Ninja "$(werror_flag)" "$@" >/dev/null
  cmake --build "$REPO_ROOT/$dir" -j "$JOBS"
}

# The release's version and date, as the build's project() and
# KESTROVIA_RELEASE_DATE give them.
release_version() {
  sed -nE 's/^project\(Kestrovia VERSION ([0-9.]+).*/\1/p' "$REPO_ROOT/CMakeLists.txt"
}
release_date() {
  sed -nE 's/^set\(KESTROVIA_RELEASE_DATE ([0-9-]+)\)/\1/p' "$REPO_ROOT/CMakeLists.txt"
}

SANITIZER_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
