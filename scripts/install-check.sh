#!/usr/bin/env bash
# Uses a build as a new user would, in two ways:
#
#   bash scripts/install-check.sh BUILD       install BUILD into a throw-away
#        prefix, check what was installed, build the examples against it with
#        find_package(Vesk) and with pkg-config and run them, run the staged
#        vesk, then make the Debian packages (BUILD/packages/*.deb);
#   bash scripts/install-check.sh --system    the same checks against the
#        packages installed on this system (after apt install of the six:
#        libvesk-openpgp1, libvesk1, vesk-design, libvesk-dev, vesk,
#        libvesk-openpgp-dev).
#
# Both check that the vesk package stays headless: it and what it depends on
# bring in no FLTK or X library, and the installed vesk links none; and that a
# program built against the installed files that uses only TVesk (the
# crypt_decrypt example) links no FLTK or X library either. The packages must
# pass lintian (each package's overrides give the reason for what it keeps).
set -euo pipefail
say() { printf 'install-check: %s\n' "$*" >&2; }
packages=(libvesk-openpgp1 libvesk1 vesk-design libvesk-dev vesk libvesk-openpgp-dev)
# Libraries a headless program must not need: the toolkit, X and the fonts
# X brings.
gui_libs='libfltk|libX|libxcb|libfontconfig|libfreetype'
# Package names of the same, as a Depends line or apt's closure names them.
gui_packages='fltk|libx11|libxft|libxext|libxcb|libxrender|libfontconfig|libfreetype|vesk-design'
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = "--system" ]; then
  mode=system
  prefix=/usr
  libdir=lib/$(gcc -print-multiarch)
else
  mode=staged
  build=$(cd "${1:?usage: install-check.sh BUILD | --system}" && pwd)
  prefix=$work/prefix
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
fi
lib=$prefix/$libdir
jobs=$(nproc 2>/dev/null || echo 2)
say "checking the $mode install in $prefix (libraries in $libdir)"

# Headers: only include/vesk/, and every one compiles in a user's file next
# to X11's own types and a user's namespace named like our unit.
bad=$(find "$prefix/include" -type f -not -path "$prefix/include/vesk/*" | grep -v '^$' || true)
if [ "$mode" = staged ] && [ -n "$bad" ]; then say "installed outside include/vesk: $bad"; exit 1; fi
headers=("$prefix"/include/vesk/*.h)
[ ${#headers[@]} -gt 3 ] || { say "no headers under $prefix/include/vesk"; exit 1; }
{
  echo '#include <X11/Xmd.h>'
  for h in "${headers[@]}"; do echo "#include <vesk/${h##*/}>"; done
  cat <<'CPP'
namespace Vesk {}
namespace Utils_user { int hDLL; }
int main() { return 0; }
CPP
} >"$work/all_headers.cpp"
c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$work/all_headers.cpp"

# Libraries find each other and the engine by relative run paths and the
# engine's SONAME; no development link of the engine is installed.
[ -e "$lib/libpgplib.so.1" ] || { say "the engine's SONAME link $lib/libpgplib.so.1 is missing"; exit 1; }
[ ! -e "$lib/libpgplib.so" ] || { say "$lib/libpgplib.so (a development link) is installed"; exit 1; }
if [ "$mode" = staged ]; then
  for f in "$prefix"/bin/* "$lib"/lib*.so.*; do
    [ -L "$f" ] && continue
    readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' | tr ':' '\n' | while read -r e; do
      case "$e" in '$ORIGIN'|'$ORIGIN/'*) ;; *) say "$f: run path entry '$e'"; exit 1 ;; esac
    done
  done
fi

# Exports: nothing in the global namespace beyond the names users call.
for f in "$lib"/libvesk_*.so.[0-9]; do
  name=${f##*/}; name=${name%%.so*}
  case "$name" in
    libvesk_win|libvesk_winrt|libvesk_file) allow='vesk::' ;;
    libvesk_vcl|libvesk_vclrt) allow='vcl::' ;;
    libvesk_utils) allow='Utils::' ;;
    libvesk_component) allow='vcl::|TVesk|Vesk_Unit::|CryptBufferSize$|DecryptBufferSize$|VeskBufferSize\(' ;;
    libvesk_about) allow='vcl::|TfrmVeskAbout|frmVeskAbout$|ShowVeskAbout\(|InstallVeskAbout\(|VeskAboutPicture\(' ;;
    libvesk_design) allow='vcl::|Register$|GetPackageInfo$|VeskPaletteBitmap\(|TVeskEditor' ;;
    libvesk_openpgp) allow='vesk_rnp_|vesk::pgp::' ;;
    *) say "no export rule for $name"; exit 1 ;;
  esac
  extra=$(nm -DC --defined-only "$f" | cut -d' ' -f3- |
          sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) //' |
          grep -Ev "^(${allow})" | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
  if [ -n "$extra" ]; then say "$name exports more than its interface:"; echo "$extra" | head -20 >&2; exit 1; fi
done

# The staged command runs from the prefix with no help from the environment.
version=$(env -u LD_LIBRARY_PATH "$prefix/bin/vesk" --version)
grep -q "^vesk [0-9]*\.[0-9]*\.[0-9]* (librnp [0-9.]*, built in)$" <<<"$version" || { say "vesk --version printed '$version'"; exit 1; }
say "$version"
(cd "$work" && env -u LD_LIBRARY_PATH "$prefix/bin/vesk" demo)
# vesk-sop too, with a key it makes and uses at once.
sopv=$(env -u LD_LIBRARY_PATH "$prefix/bin/vesk-sop" version)
grep -q '^vesk-sop [0-9]*\.[0-9]*\.[0-9]*$' <<<"$sopv" || { say "vesk-sop version printed '$sopv'"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/vesk-sop" generate-key "Sop <sop@example.org>" >"$work/sop.key"
signed=$(echo checked | env -u LD_LIBRARY_PATH "$prefix/bin/vesk-sop" inline-sign "$work/sop.key" |
         env -u LD_LIBRARY_PATH "$prefix/bin/vesk-sop" inline-verify "$work/sop.key")
[ "$signed" = checked ] || { say "installed vesk-sop signed and verified '$signed'"; exit 1; }
say "$sopv"

# The designer loads the installed design-time package, whose libraries come
# through its own run path.
verbs=$(cd "$work" && env -u LD_LIBRARY_PATH -u DISPLAY "$prefix/bin/vesk-designer" \
        "$lib/libvesk_design.so.1" drop TVesk verbs Vesk1)
grep -q '^0: About\.\.\.\.\.$' <<<"$verbs" || { say "vesk-designer with the installed package printed: $verbs"; exit 1; }

# A key pair for the component example.
printf 'example pass\n' >"$work/pass"
env -u LD_LIBRARY_PATH "$prefix/bin/vesk" genkey --name "Example <example@example.org>" \
  --pubring "$work/pub.gpg" --secring "$work/sec.gpg" --passphrase-file "$work/pass"

examples=$prefix/share/doc/Vesk/examples
cmake -S "$examples" -B "$work/examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/examples.log"
cmake --build "$work/examples-cmake" -j "$jobs" >>"$work/examples.log"
say "examples built with find_package(Vesk)"
env -u LD_LIBRARY_PATH "$work/examples-cmake/utils_tour"
env -u LD_LIBRARY_PATH "$work/examples-cmake/crypt_decrypt" "$work/pub.gpg" "$work/sec.gpg" example@example.org "example pass"

export PKG_CONFIG_PATH=$lib/pkgconfig
mkdir -p "$work/examples-pc"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/examples-pc/utils_tour" "$examples/utils_tour.cpp" $(pkg-config --cflags --libs vesk-utils)
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/examples-pc/crypt_decrypt" "$examples/crypt_decrypt.cpp" $(pkg-config --cflags --libs vesk-component)
say "examples built with pkg-config"
run_pc() { if [ "$mode" = staged ]; then LD_LIBRARY_PATH=$lib "$@"; else "$@"; fi; }
run_pc "$work/examples-pc/utils_tour" >/dev/null
run_pc "$work/examples-pc/crypt_decrypt" "$work/pub.gpg" "$work/sec.gpg" example@example.org "example pass" >/dev/null

# What ldd shows for a headless program: every library found, none of the
# toolkit's or X's.
headless() {
  local out
  out=$(env -u LD_LIBRARY_PATH ldd "$1") || { say "ldd $1 failed"; exit 1; }
  ! grep -q 'not found' <<<"$out" || { say "$1 misses libraries:"; grep 'not found' <<<"$out" >&2; exit 1; }
  ! grep -Eq "$gui_libs" <<<"$out" || { say "$1 links the toolkit or X:"; grep -E "$gui_libs" <<<"$out" >&2; exit 1; }
  printf '%s\n' "$out"
}

# A TVesk-only program, built against the installed files, links no GUI
# library: the component's run time is headless.
headless "$work/examples-cmake/crypt_decrypt" >/dev/null
if [ "$mode" = system ]; then headless "$work/examples-pc/crypt_decrypt" >/dev/null; fi
say "ldd of a TVesk-only program shows no toolkit or X library"

# The OpenPGP C++ API's examples, built against the installed files both ways.
bash "$src/tests/packaging/api-examples.sh" "$prefix"
say "the OpenPGP API examples build with find_package and pkg-config under -Werror and run"

if [ "$mode" = system ]; then
  for page in vesk vesk-sop vesk-designer; do
    text=$(man "$page" 2>/dev/null | tr -s ' ') || true
    grep -q "^ *$page - " <<<"$text" || { say "'man $page' does not show the manual page"; exit 1; }
    say "man $page shows the manual page"
  done
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || { say "package $p is not installed"; exit 1; }
  done
  # The installed command, its package and everything apt would install with
  # it stay clear of the toolkit and X.
  headless /usr/bin/vesk >/dev/null
  headless /usr/bin/vesk-sop >/dev/null
  say "ldd /usr/bin/vesk and /usr/bin/vesk-sop show no toolkit or X library"
  depends=$(dpkg-query -W -f='${Depends}' vesk)
  ! grep -Eiq "$gui_packages" <<<"$depends" || { say "the vesk package depends on the toolkit, X or libvesk1: $depends"; exit 1; }
  closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
            --no-breaks --no-replaces --no-enhances vesk | grep -v '^ ' | tr -d '<>')
  grep -qx libvesk-openpgp1 <<<"$closure" || { say "apt's closure of vesk lacks libvesk-openpgp1: $closure"; exit 1; }
  bad=$(grep -Ei "$gui_packages" <<<"$closure" || true)
  [ -z "$bad" ] || { say "installing vesk brings in:" $bad; exit 1; }
  say "vesk depends on $depends, and on no toolkit or X package"
  files=$(dpkg-query -L libvesk-openpgp1)
  for f in "$lib/libvesk_openpgp.so.1" "$lib/libvesk_file.so.1" \
           /usr/share/doc/libvesk-openpgp1/copyright /usr/share/doc/libvesk-openpgp1/changelog.gz; do
    grep -qx "$f" <<<"$files" || { say "libvesk-openpgp1 lacks $f"; exit 1; }
  done
  dpkg-query -L vesk-design | grep -qx /usr/bin/vesk-designer || { say "vesk-design lacks /usr/bin/vesk-designer"; exit 1; }
  # Nothing of ours under /usr/local.
  for p in "${packages[@]}"; do
    ! dpkg-query -L "$p" | grep -q '^/usr/local' || { say "$p installs under /usr/local"; exit 1; }
  done
else
  rm -f "$build"/packages/*.deb
  (cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
  debs=$(ls "$build"/packages/*.deb)
  summaries=
  [ "$(wc -l <<<"$debs")" -eq ${#packages[@]} ] || { say "cpack made other packages than ${packages[*]}:" $debs; exit 1; }
  declare -A deb
  for p in "${packages[@]}"; do
    deb[$p]=$(ls "$build"/packages/${p}_*.deb 2>/dev/null | head -n 1)
    [ -n "${deb[$p]}" ] || { say "package $p was not made"; exit 1; }
    say "$(basename "${deb[$p]}"): $(dpkg-deb -f "${deb[$p]}" Depends)"
  done
  # Our packages depend on each other at the exact version: the tools on the
  # core library alone, the component on it, the development files on the
  # component.
  version=$(dpkg-deb -f "${deb[vesk]}" Version)
  for pair in vesk:libvesk-openpgp1 libvesk1:libvesk-openpgp1 vesk-design:libvesk1 libvesk-dev:libvesk1 \
              libvesk-dev:vesk-design libvesk-openpgp-dev:libvesk-openpgp1; do
    p=${pair%%:*} on=${pair#*:}
    dpkg-deb -f "${deb[$p]}" Depends | tr ',' '\n' | grep -qx " *$on (= $version)" ||
      { say "$p does not depend on $on (= $version)"; exit 1; }
  done
  for p in vesk libvesk-openpgp1 libvesk1 libvesk-openpgp-dev; do
    depends=$(dpkg-deb -f "${deb[$p]}" Depends)
    ! grep -Eiq "$gui_packages" <<<"$depends" || { say "$p depends on the toolkit, X or libvesk1: $depends"; exit 1; }
  done
  for p in "${packages[@]}"; do
    copyright=$(dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -xO "./usr/share/doc/$p/copyright" 2>/dev/null || true)
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' <<<"$copyright" &&
      grep -q 'librnp 0\.18' <<<"$copyright" && grep -q 'under the BSD 2-clause licence' <<<"$copyright" ||
      { say "$p has no machine-readable copyright file naming the embedded librnp"; exit 1; }
    desc=$(dpkg-deb -f "${deb[$p]}" Description | sed -n 1p)
    grep -qx "$desc" <<<"$summaries" && { say "$p shares its summary '$desc' with another package"; exit 1; }
    summaries+="$desc"$'\n'
    dpkg-deb -c "${deb[$p]}" | awk '{ print $6 }' | grep -q '^\./usr/local' && { say "$p installs under /usr/local"; exit 1; }
    ! dpkg-deb -f "${deb[$p]}" Depends | grep -q librnp || { say "$p depends on a system librnp"; exit 1; }
    listing=$(dpkg-deb -c "${deb[$p]}")
    grep -q "\./usr/share/doc/$p/changelog\.gz$" <<<"$listing" || { say "$p has no changelog.gz"; exit 1; }
  done
  # lintian finds nothing the packages' overrides do not explain.
  if command -v lintian >/dev/null; then
    mapfile -t debfiles <<<"$debs"
    lint=$(lintian "${debfiles[@]}" 2>&1 | grep -v 'running with root privileges' || true)
    [ -z "$lint" ] || { say "lintian reports:"; echo "$lint" >&2; exit 1; }
    say "lintian reports nothing on ${#debfiles[@]} packages"
  else
    say "lintian is not installed (scripts/deps.sh installs it)"; exit 1
  fi
  # Where files go: PACKAGE FILE, or PACKAGE !FILE where PACKAGE must not
  # hold it (a file in two packages cannot be installed).
  while read -r p f; do
    listing=$(dpkg-deb -c "${deb[$p]}" | awk '{ print $6 }')
    if [ "${f#!}" != "$f" ]; then
      ! grep -qx "\./${f#!}" <<<"$listing" || { say "$p holds /${f#!}, which belongs elsewhere"; exit 1; }
    else
      grep -qx "\./$f" <<<"$listing" || { say "$p lacks /$f"; exit 1; }
    fi
  done <<PLACES
libvesk-openpgp1 usr/$libdir/libvesk_openpgp.so.1
libvesk-openpgp1 usr/$libdir/libvesk_file.so.1
libvesk-openpgp1 !usr/$libdir/libvesk_win.so.1
libvesk1 usr/$libdir/libpgplib.so.1
libvesk1 usr/$libdir/libvesk_component.so.1
libvesk1 usr/$libdir/libvesk_vclrt.so.1
libvesk1 usr/$libdir/libvesk_winrt.so.1
libvesk1 !usr/$libdir/libvesk_design.so.1
libvesk1 !usr/$libdir/libvesk_vcl.so.1
libvesk1 !usr/$libdir/libvesk_win.so.1
vesk-design usr/$libdir/libvesk_design.so.1
vesk-design usr/$libdir/libvesk_vcl.so.1
vesk-design usr/$libdir/libvesk_about.so.1
vesk-design usr/bin/vesk-designer
vesk-design usr/share/man/man1/vesk-designer.1.gz
libvesk1 !usr/$libdir/libvesk_openpgp.so.1
libvesk1 !usr/$libdir/libvesk_file.so.1
libvesk-dev usr/$libdir/libvesk_file.so
libvesk-openpgp-dev usr/$libdir/libvesk_openpgp.so
libvesk-openpgp-dev usr/include/vesk/openpgp/OpenPGP.h
libvesk-dev !usr/$libdir/libvesk_openpgp.so
vesk usr/bin/vesk
vesk usr/bin/vesk-sop
vesk usr/share/man/man1/vesk.1.gz
vesk usr/share/man/man1/vesk-sop.1.gz
vesk usr/share/doc/vesk/component.md
vesk usr/share/bash-completion/completions/vesk
vesk !usr/bin/vesk-designer
vesk !usr/share/man/man1/vesk-designer.1.gz
PLACES
  # vesk and libvesk-openpgp1 alone, unpacked as dpkg would: the programs
  # find all they need through their run paths, and none of it is the
  # toolkit or X.
  root=$work/tools-root
  for p in vesk libvesk-openpgp1; do dpkg-deb -x "${deb[$p]}" "$root"; done
  for prog in vesk vesk-sop; do
    out=$(headless "$root/usr/bin/$prog")
    grep -q "libvesk_openpgp\.so\.1 => $root/" <<<"$out" ||
      { say "$prog does not take libvesk_openpgp from its package:"; echo "$out" >&2; exit 1; }
  done
  v=$(env -u LD_LIBRARY_PATH "$root/usr/bin/vesk" --version) || { say "vesk from its package alone does not run"; exit 1; }
  say "vesk and libvesk-openpgp1 alone: $v, no toolkit or X library"
fi
say "all checks passed"
