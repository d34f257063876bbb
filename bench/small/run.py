#!/usr/bin/env python3
"""Small messages as whole processes, vesk against gpg, paired rounds.

    python3 bench/small/run.py [path/to/vesk] [rounds]

Cases: `--version`; 1 KiB signed, encrypted and armoured to the one key;
the same kind of message (made by gpg) decrypted and its signature checked.
The key is Ed25519/Cv25519 made by gpg without a pass phrase, so that no
key derivation is timed (gpg's agent would keep an unlocked key between
runs; vesk has no agent). No compression on either side.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import paired  # noqa: E402

vesk = sys.argv[1] if len(sys.argv) > 1 else paired.VESK_DEFAULT
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 41
work = paired.workdir("vesk-small-bench-")
home = paired.GpgHome(work)
try:
    src = os.path.join(work, "in.txt")
    with open(src, "wb") as f:
        f.write(os.urandom(768).hex()[:1024].encode())
    msg = os.path.join(work, "msg.asc")
    g = home.gpg
    env = home.env
    who = "bench@example.org"
    subprocess.run(g + ["-z", "0", "-r", who, "-u", who, "--armor", "--output", msg, "--sign", "--encrypt", src],
                   env=env, check=True)
    keys = ["--pubring", home.pub, "--secring", home.sec]
    out = os.path.join(work, "out")
    cases = [
        ("--version", {
            "vesk": paired.Run([vesk, "--version"]),
            "gpg": paired.Run(["gpg", "--version"], env=env),
        }),
        ("1 KiB sign+encrypt+armour", {
            "vesk": paired.Run([vesk, "crypt", *keys, "--to", who, "--sign", "--from", who, "--armor", "--yes",
                                "--in", src, "--out", "-"], stdout=out),
            "gpg": paired.Run(g + ["-z", "0", "-r", who, "-u", who, "--armor", "--sign", "--encrypt"], stdin=src,
                              stdout=out, env=env),
        }),
        ("1 KiB decrypt+verify", {
            "vesk": paired.Run([vesk, "decrypt", *keys, "--yes", "--in", msg, "--out", "-"], stdout=out),
            "gpg": paired.Run(g + ["--decrypt"], stdin=msg, stdout=out, env=env),
        }),
    ]
    print(paired.machine())
    print(f"vesk: {vesk}")
    paired.compare(paired.beside(cases, vesk), rounds)
    # What vesk decrypted is the input.
    paired.spawn(cases[2][1]["vesk"])
    with open(out, "rb") as a, open(src, "rb") as b:
        if a.read() != b.read():
            raise SystemExit("vesk's decrypted message is not the input")
finally:
    home.close()
    shutil.rmtree(work)
