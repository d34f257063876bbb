#!/bin/sh
# Makes the compressed signed messages the core's inline-detach tests read,
# with gpg and the engine tests' plain key; run once, the files are committed.
#   sh make-compressed.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export GNUPGHOME="$home"
gpg -q --batch --import "$here/../../engine/data/plain.sec"
printf 'Signed, then compressed.\n' > "$home/content"
for z in zip zlib bzip2; do
  gpg -q --batch --yes -u plain@js.example --compress-algo $z -z 6 -s -o "$here/signed-$z.pgp" "$home/content"
done
# A signature of over 2 KiB (a long notation), which librnp lists only in part.
gpg -q --batch --yes -u plain@js.example --compress-algo zip -z 6 \
  --sig-notation "long@example.org=$(head -c 3000 /dev/zero | tr '\0' n)" -s -o "$here/signed-long-sig-zip.pgp" "$home/content"
