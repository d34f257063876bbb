#!/usr/bin/env bash
# Fetches Debian's source package of librnp, at the version the engine embeds,
# into a cache folder, and checks it against the sums kept in the repository:
#
#   bash scripts/librnp-source.sh [FOLDER]
#
# FOLDER defaults to $XDG_CACHE_HOME/vesk (or ~/.cache/vesk). Files already
# there with the right sums are used as they are. Otherwise apt fetches them
# from the deb-src twins of this machine's own deb sources, read at run time:
# apt runs on a private state folder and the system's configuration is left
# as it is. Prints the folder holding the checked files.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
sums="$here/openpgp/librnp/SHA256SUMS"
# The version is the one of the pinned .dsc file (rnp_VERSION.dsc).
version=$(sed -n 's/^[0-9a-f]\{64\}  rnp_\(.*\)\.dsc$/\1/p' "$sums")
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk}
dest="$cache/rnp_$version"

say() { printf 'librnp-source: %s\n' "$*" >&2; }

checked() { [ -d "$1" ] && (cd "$1" && sha256sum --quiet --strict -c "$sums") >/dev/null 2>&1; }

if checked "$dest"; then
  echo "$dest"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/cache/archives/partial" "$work/files"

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

apt=(apt-get -q -o "Dir::State::Lists=$work/lists" -o Dir::Etc::SourceList=/dev/null
     -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::Cache=$work/cache"
     -o Dir::State::Status=/var/lib/dpkg/status -o Debug::NoLocking=1)
# apt drops root for downloads to a user who cannot write a private folder.
[ "$(id -u)" -eq 0 ] && apt+=(-o APT::Sandbox::User=root)

if ! "${apt[@]}" update >"$work/log" 2>&1 ||
   ! (cd "$work/files" && "${apt[@]}" source --download-only "rnp=$version") >>"$work/log" 2>&1; then
  cat "$work/log" >&2
  say "apt could not fetch the source package rnp=$version"
  exit 1
fi
if ! checked "$work/files"; then
  (cd "$work/files" && sha256sum -c "$sums") >&2 || true
  say "the fetched files do not have the sums in $sums: refused"
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest"
for f in $(awk '{ print $2 }' "$sums"); do mv "$work/files/$f" "$dest/"; done
echo "$dest"
