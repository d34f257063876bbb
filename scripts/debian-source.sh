#!/usr/bin/env bash
# Fetches one of Debian's source packages that the engine builds from, at a
# version pinned in a sums file of the repository, into a cache folder, and
# checks it against those sums:
#
#   bash scripts/debian-source.sh SUMS PACKAGE [FOLDER]
#
# SUMS is a sha256sum file; each PACKAGE_UPSTREAM.orig.tar.* in it pins one
# upstream version, together with the other files named PACKAGE_UPSTREAM-*
# (the .dsc and Debian's own tarball, where they are pinned too). Versions are
# tried in the order of the file, so that a second pinned version still builds
# when a point release has pushed the first out of the archive. FOLDER
# defaults to $XDG_CACHE_HOME/vesk (or ~/.cache/vesk). Files already there
# with the right sums are used as they are. Otherwise apt fetches them, from
# the deb-src twins of this machine's own deb sources and from Debian's
# testing and unstable suites (VESK_DEBIAN_MIRROR, VESK_DEBIAN_SUITES): apt
# runs on a private state folder and the system's configuration is left as it
# is. Prints the folder holding the checked files of the version found.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: debian-source.sh SUMS PACKAGE [FOLDER]" >&2
  exit 2
fi
sums=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
package=$2
cache=${3:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk}
mirror=${VESK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suites=${VESK_DEBIAN_SUITES:-trixie sid}

say() { printf 'debian-source: %s: %s\n' "$package" "$*" >&2; }

# The pinned upstream versions, in the file's order.
mapfile -t versions < <(sed -n "s/^[0-9a-f]\{64\}  ${package}_\(.*\)\.orig\.tar\.[a-z0-9]*$/\1/p" "$sums")
if [ ${#versions[@]} -eq 0 ]; then
  say "no version pinned in $sums"
  exit 1
fi

# The sums lines of one upstream version.
lines() { grep -E "^[0-9a-f]{64}  ${package}_$(printf '%s' "$1" | sed 's/[.+]/\\&/g')[.-]" "$sums"; }
checked() { [ -d "$1" ] && (cd "$1" && lines "$2" | sha256sum --quiet --strict -c -) >/dev/null 2>&1; }

for v in "${versions[@]}"; do
  if checked "$cache/${package}_$v" "$v"; then
    echo "$cache/${package}_$v"
    exit 0
  fi
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/cache/archives/partial"

# The deb-src twin of every deb entry, in both of apt's formats.
n=0
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >"$work/parts/$n.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  sed 's/^\([[:space:]]*Types:.*[[:space:]]\)deb\([[:space:]]\|$\)/\1deb-src\2/;
       s/^\([[:space:]]*Types:\)[[:space:]]*deb\([[:space:]]\|$\)/\1 deb-src\2/' "$f" >"$work/parts/$n.sources"
done
# The newer suites, where the pinned versions live while the machine's own
# release has older ones; the sums, not the suite, decide what is taken.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n%s' "$mirror" "$suites" \
  "$([ -f "$keyring" ] && printf 'Signed-By: %s\n' "$keyring")" >"$work/parts/newer.sources"

opts=(-q -o "Dir::State::Lists=$work/lists" -o Dir::Etc::SourceList=/dev/null
      -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::Cache=$work/cache"
      -o Dir::State::Status=/var/lib/dpkg/status -o Debug::NoLocking=1)
# apt drops root for downloads to a user who cannot write a private folder.
[ "$(id -u)" -eq 0 ] && opts+=(-o APT::Sandbox::User=root)

if ! apt-get "${opts[@]}" update >"$work/log" 2>&1; then
  cat "$work/log" >&2
  say "apt could not read the source lists"
  exit 1
fi
# Every Debian version of the source package that apt knows.
mapfile -t known < <(apt-cache "${opts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)

for v in "${versions[@]}"; do
  # The pinned .dsc names the Debian revision; without one, any revision of
  # this upstream version will do, as only pinned files are kept.
  dsc=$(lines "$v" | sed -n "s/^.*  ${package}_\(.*\)\.dsc$/\1/p")
  for d in "${known[@]}"; do
    if [ -n "$dsc" ]; then [ "$d" = "$dsc" ] || continue; else [ "${d%-*}" = "$v" ] || continue; fi
    files="$work/files.$d"
    mkdir -p "$files"
    # A file missing from the archive fails apt's run; the sums decide whether
    # what it fetched is enough.
    (cd "$files" && apt-get "${opts[@]}" source --download-only "$package=$d") >>"$work/log" 2>&1 || true
    if checked "$files" "$v"; then
      dest="$cache/${package}_$v"
      rm -rf "$dest"
      mkdir -p "$dest"
      for f in $(lines "$v" | awk '{ print $2 }'); do mv "$files/$f" "$dest/"; done
      echo "$dest"
      exit 0
    fi
    (cd "$files" && lines "$v" | sha256sum -c -) >>"$work/log" 2>&1 || true
  done
done
cat "$work/log" >&2
say "no pinned version (${versions[*]}) could be fetched with the sums in $sums"
exit 1
