#!/usr/bin/env bash
# Runs CI as CI runs it (CI=true bash .ci/run) on a clean clone of COMMIT
# (default HEAD) inside a fresh copy of the clean Debian 12 minbase tree that
# the install test caches (tests/package/chroot_lib.sh makes it once): no
# package installed by hand, no ../shared, no caches of this machine. So a
# package that only the development machines happen to have shows up as a
# red run. Needs root (chroot, mounts) and the Debian mirror.
#
#   tools/ci-in-clean-tree.sh [--keep] [COMMIT]
#
# JOBS (default 4) is passed on to the run, as are KESTROVIA_BUILD_MINGW_QT
# and QT_JOBS when set. The run's output goes to the terminal and to
# ci.log in the work folder it names; the tree is deleted afterwards unless
# --keep is given. Exits with the run's status.
set -euo pipefail

keep=0
commit=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) commit=$1; shift ;;
  esac
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
sha=$(git -C "$repo" rev-parse --verify "$commit^{commit}")
[ "$(id -u)" -eq 0 ] || { echo "needs root (chroot and mounts)" >&2; exit 1; }
for tool in debootstrap chroot unshare; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

source "$repo/tests/package/chroot_lib.sh"
ensure_chroot_base

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kestrovia-ci.XXXXXX")
root=$work/root
echo "== a fresh copy of $CHROOT_BASE in $root"
cp -a "$CHROOT_BASE" "$root"
rm -f "$root/.complete"
# What a Debian machine has beside its packages: a resolver and the
# loopback names (debootstrap writes no /etc/hosts).
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

# The clone sits where nothing is beside it.
echo "== a clean clone of $sha"
git clone --quiet --no-checkout "$repo" "$root/work/kestrovia"
git -C "$root/work/kestrovia" checkout --quiet --detach "$sha"

# A mount and process namespace of its own: every mount below is gone, and
# every process the run left behind ended, when the run ends, so nothing can
# remove the host's /dev with the tree.
inner=(env -i "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME=/root
  LANG=C.UTF-8 CI=true "JOBS=${JOBS:-4}")
[ -n "${KESTROVIA_BUILD_MINGW_QT:-}" ] && inner+=("KESTROVIA_BUILD_MINGW_QT=$KESTROVIA_BUILD_MINGW_QT")
[ -n "${QT_JOBS:-}" ] && inner+=("QT_JOBS=$QT_JOBS")
start=$SECONDS
status=0
unshare --mount --pid --fork --propagation private -- bash -euc '
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  chroot "$root" "$@" bash -c "cd /work/kestrovia && bash .ci/run" </dev/null
' _ "$root" "${inner[@]}" 2>&1 | tee "$work/ci.log" || status=$?
elapsed=$((SECONDS - start))

echo "== CI in a clean tree: exit $status after $((elapsed / 60)) min $((elapsed % 60)) s" \
  "(commit $sha, JOBS=${JOBS:-4}); log $work/ci.log"
if grep -q " $root[/ ]" /proc/self/mountinfo; then
  echo "something is still mounted under $root; left in place" >&2
elif [ "$keep" = 1 ]; then
  echo "the tree is kept in $root"
else
  rm -rf "$root"
fi
exit "$status"
