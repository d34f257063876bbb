#!/usr/bin/env bash
# Installs what Vesk needs on Debian 12: with --demo, only what building it
# (tests and benchmarks off) and running the demo take; without, that and
# everything the tests and benchmarks use. Only missing packages are
# installed; sudo is used when not root.
#
#   bash scripts/deps.sh [--demo]
set -euo pipefail

demo=0
case "${1:-}" in
  --demo) demo=1 ;;
  "") ;;
  *) echo "usage: deps.sh [--demo]" >&2; exit 2 ;;
esac

# What the configure and the build of the libraries, the engine and the
# commands find (CMakeLists.txt, openpgp/librnp, cmake/docs.cmake).
build_packages=(
  build-essential cmake pkg-config
  # The manual pages are made from Markdown at every build.
  go-md2man
  # librnp and Botan 3 are built from Debian's source packages
  # (scripts/debian-source.sh, openpgp/librnp, openpgp/botan), librnp against
  # these; Botan's configure is a Python script; the core and the engine also
  # use OpenSSL's libcrypto.
  libjson-c-dev libbz2-dev zlib1g-dev patch libssl-dev python3
  libfltk1.3-dev libx11-dev
  # FLTK's CMake package names /usr/bin/fluid as an imported target and links
  # these without depending on them.
  fluid
  libcairo2-dev libsm-dev libice-dev libxext-dev libxinerama-dev libxfixes-dev
  libxcursor-dev libxrender-dev libxft-dev libfontconfig-dev
)
# The rest: the test suite, the benchmarks and the packages.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # The tests' packet forger (tests/forge) signs with Botan 2's own API.
  libbotan-2-dev
  # CPack's Debian packages get their dependencies from dpkg-shlibdeps
  # (dpkg-dev, from build-essential), which it runs only where `file` exists.
  file
  # The install check runs lintian on the Debian packages.
  lintian
  # Peers in the tests: rnp, gnupg and sq; vesk-sop is tested against the
  # Stateless OpenPGP commands of Sequoia and PGPainless.
  rnp gnupg sq sqop pgpainless-cli
  # Drivers that run vesk as their gpg: git signs and checks commits, pass
  # keeps a store encrypted to one key or more.
  git pass
  xvfb xauth xdotool x11-utils
  locales time
  # Counts the keyring opens of one vesk run.
  strace
)

packages=("${build_packages[@]}")
[ "$demo" -eq 1 ] || packages+=("${test_packages[@]}")

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "$demo" -eq 0 ]; then
  # node and npm run OpenPGP.js in the interop tests. A machine may have them
  # from elsewhere (a nodejs build that bundles npm conflicts with Debian's npm
  # package), so the commands decide, not the package database.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests use one non-English locale besides C.
if [ "$demo" -eq 0 ] && ! locale -a 2>/dev/null | grep -qi '^it_IT\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(it_IT.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^it_IT.UTF-8 UTF-8' /etc/locale.gen || echo 'it_IT.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi

# Debian's source packages of librnp and Botan, fetched once into the per-user cache.
here=$(dirname "$0")
for p in rnp sexpp; do bash "$here/debian-source.sh" "$here/../openpgp/librnp/SHA256SUMS" "$p" >/dev/null; done
bash "$here/debian-source.sh" "$here/../openpgp/botan/SHA256SUMS" botan3 >/dev/null
