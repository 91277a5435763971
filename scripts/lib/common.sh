# Shared by the scripts in scripts/: package lists, installation of what is
# missing, and the build configurations.
# shellcheck shell=bash

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The package lists, one a purpose (scripts/lib/packages.txt): its list
# "mingw-qt" becomes MINGW_QT_PACKAGES, and so on.
load_package_lists() {
  local line name=
  local -a words
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    if [[ $line =~ ^([a-z][a-z-]*):(.*)$ ]]; then
      name=${BASH_REMATCH[1]//-/_}
      name=${name^^}_PACKAGES
      declare -g -a "$name=()"
      line=${BASH_REMATCH[2]}
    elif ! [[ $line =~ ^[[:space:]] ]]; then
      name=
    fi
    [ -n "$name" ] || continue
    read -r -a words <<<"$line"
    declare -n list=$name
    list+=("${words[@]}")
    unset -n list
  done <"$REPO_ROOT/scripts/lib/packages.txt"
}
load_package_lists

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

# configure_build DIR [cmake args...]: configures the build folder DIR.
configure_build() {
  local dir=$1
  shift
  cmake -S "$REPO_ROOT" -B "$REPO_ROOT/$dir" -G Ninja "$(werror_flag)" "$@" >/dev/null
}

# configure_and_build DIR [cmake args...]: configures DIR and builds all of it.
configure_and_build() {
  configure_build "$@"
  cmake --build "$REPO_ROOT/$1" -j "$JOBS"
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
