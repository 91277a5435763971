# A clean Debian 12 system to install the packages into: a minimal
# debootstrap tree, made once from the mirror that this machine's own apt
# sources name and kept in the cache; each test works on a copy of it.
# shellcheck shell=bash

CHROOT_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/kestrovia
CHROOT_BASE=$CHROOT_CACHE/bookworm-minbase

# The binary sources of this machine as one-line entries: deb822 stanzas
# (Types, URIs, Suites, Components) and classic "deb" lines alike.
host_apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && grep -E '^[[:space:]]*deb[[:space:]]' "$file" | sed -E 's/\[[^]]*\]//'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (u in uris) for (s in suites) print "deb " uris[u] " " suites[s] " " comps
        types = ""; comps = ""; enabled = ""; delete uris; delete suites
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); split($0, uris, /[[:space:]]+/) }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); split($0, suites, /[[:space:]]+/) }
      /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
      /^Enabled:/ { sub(/^Enabled:[[:space:]]*/, ""); enabled = tolower($0) }
      END { flush() }' "$file"
  done
}

# The mirror of the first source that carries bookworm itself.
host_debian_mirror() {
  host_apt_sources | awk '$3 == "bookworm" { print $2; exit }'
}

# Builds the cached tree when it is missing; one builder at a time.
ensure_chroot_base() {
  mkdir -p "$CHROOT_CACHE"
  (
    flock 9
    [ -f "$CHROOT_BASE/.complete" ] && exit 0
    local mirror
    mirror=$(host_debian_mirror)
    if [ -z "$mirror" ]; then
      echo "no bookworm mirror in this machine's apt sources" >&2
      exit 1
    fi
    rm -rf "$CHROOT_BASE.tmp"
    echo "debootstrap of bookworm from $mirror into $CHROOT_BASE (once)"
    debootstrap --variant=minbase bookworm "$CHROOT_BASE.tmp" "$mirror" >"$CHROOT_CACHE/debootstrap.log" 2>&1 || {
      tail -20 "$CHROOT_CACHE/debootstrap.log" >&2
      exit 1
    }
    host_apt_sources | awk '$3 ~ /^bookworm/' >"$CHROOT_BASE.tmp/etc/apt/sources.list"
    chroot "$CHROOT_BASE.tmp" apt-get update -qq || exit 1
    chroot "$CHROOT_BASE.tmp" apt-get clean
    touch "$CHROOT_BASE.tmp/.complete"
    mv "$CHROOT_BASE.tmp" "$CHROOT_BASE"
  ) 9>"$CHROOT_CACHE/bookworm-minbase.lock"
}
