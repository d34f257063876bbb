#!/usr/bin/env python3
"""vesk-sop encrypt and decrypt against the `vesk` command, paired rounds.

    python3 bench/sop/run.py [build folder] [rounds] [MiB]

Same key (Ed25519/Cv25519 made by vesk-sop, protected by a password, which
vesk reads as its keyrings) and the same input of random bytes, no
compression, binary and armoured; standard input from a file, standard
output into a file. Each command decrypts the other's message of the same
round. Checks that each decryption gives the input back. Needs free space
of about 5 times the input in TMPDIR.
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import paired  # noqa: E402

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
sop = os.path.join(build, "tools", "vesk-sop", "vesk-sop")
vesk = os.path.join(build, "cli", "vesk")

work = paired.workdir("vesk-sop-bench-")
try:
    w = lambda name: os.path.join(work, name)  # noqa: E731
    # No line break after it: sop tries a password as given before it tries
    # it trimmed, which would cost vesk-sop a second key derivation that vesk
    # (which reads the first line) does not make.
    with open(w("pass"), "w") as f:
        f.write(os.urandom(18).hex())
    with open(w("key"), "wb") as f:
        subprocess.run([sop, "generate-key", "--no-armor", f"--with-key-password={w('pass')}",
                        "Bench <bench@example.org>"], stdout=f, check=True)
    with open(w("key"), "rb") as key, open(w("cert"), "wb") as f:
        subprocess.run([sop, "extract-cert", "--no-armor"], stdin=key, stdout=f, check=True)
    digest = hashlib.sha256()
    with open(w("in.bin"), "wb") as f:
        for _ in range(mib):
            block = os.urandom(1 << 20)
            digest.update(block)
            f.write(block)
    vk = ["--pubring", w("cert"), "--secring", w("key"), "--passphrase-file", w("pass"), "--yes"]
    cases = []
    for armor in ("binary", "armoured"):
        va = ["-a"] if armor == "armoured" else []
        sa = [] if armor == "armoured" else ["--no-armor"]
        v, s = w(f"v.{armor}"), w(f"s.{armor}")
        cases += [
            (f"encrypt, {armor}", {
                "vesk": paired.Run([vesk, "crypt", *vk, *va, "-r", "bench@example.org", "-o", "-"], w("in.bin"), v),
                "vesk-sop": paired.Run([sop, "encrypt", *sa, w("cert")], w("in.bin"), s),
            }),
            (f"decrypt, {armor}", {
                "vesk": paired.Run([vesk, "decrypt", *vk, "-o", "-"], s, w("v.out")),
                "vesk-sop": paired.Run([sop, "decrypt", f"--with-key-password={w('pass')}", w("key")], v, w("s.out")),
            }),
        ]
    print(f"input: {mib} MiB")
    paired.compare(cases, rounds, baseline="vesk")
    for out in ("v.out", "s.out"):
        with open(w(out), "rb") as f:
            if hashlib.file_digest(f, "sha256").digest() != digest.digest():
                raise SystemExit(f"{out}: not the input")
finally:
    shutil.rmtree(work)
