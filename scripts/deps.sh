#!/usr/bin/env bash
# Installs what building, testing and running Vesk needs on Debian 12.
# Only missing packages are installed; sudo is used when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  # The vesk(1) manual page is made from Markdown; CPack's Debian packages
  # get their dependencies from dpkg-shlibdeps (dpkg-dev, from
  # build-essential), which it runs only where `file` exists.
  go-md2man file
  libgtest-dev libgmock-dev libbenchmark-dev
  # librnp is built from Debian's source package (scripts/librnp-source.sh,
  # openpgp/librnp) against these; rnp, gnupg and sq are peers in the tests.
  libbotan-2-dev libjson-c-dev libbz2-dev zlib1g-dev patch
  rnp gnupg sq libssl-dev
  # vesk-sop is tested against the Stateless OpenPGP commands of Sequoia and PGPainless.
  sqop pgpainless-cli
  libfltk1.3-dev libx11-dev
  # FLTK's CMake package names /usr/bin/fluid as an imported target and links
  # these without depending on them.
  fluid
  libcairo2-dev libsm-dev libice-dev libxext-dev libxinerama-dev libxfixes-dev
  libxcursor-dev libxrender-dev libxft-dev libfontconfig-dev
  xvfb xauth xdotool x11-utils
  locales time
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm run OpenPGP.js in the interop tests. A machine may have them
# from elsewhere (a nodejs build that bundles npm conflicts with Debian's npm
# package), so the commands decide, not the package database.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests use one non-English locale besides C.
if ! locale -a 2>/dev/null | grep -qi '^it_IT\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(it_IT.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^it_IT.UTF-8 UTF-8' /etc/locale.gen || echo 'it_IT.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi

# Debian's librnp source package, fetched once into the per-user cache.
bash "$(dirname "$0")/librnp-source.sh" >/dev/null
