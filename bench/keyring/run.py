#!/usr/bin/env python3
"""Keyring operations on rings of 10 and 5,000 keys, vesk against gpg, paired rounds.

    python3 bench/keyring/run.py [path/to/vesk] [rounds] [cache folder]

Cases for each ring: `list-keys` of the whole ring, a lookup of one key by
user ID (an e-mail address in the middle of the ring), and 1 KiB encrypted
to that one recipient. The rings hold Ed25519/Cv25519 public keys made by
gpg in batches, six at a time, once: they are kept in the cache folder
(default build/bench-cache/keyring) as a keyring file for vesk and a GnuPG
home for gpg (its keybox, imported from that file), and copied from there
into TMPDIR for each benchmark.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import paired  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(os.path.dirname(here))
vesk = sys.argv[1] if len(sys.argv) > 1 else paired.VESK_DEFAULT
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 21
cache = sys.argv[3] if len(sys.argv) > 3 else os.path.join(repo, "build", "bench-cache", "keyring")
SIZES = (10, 5000)
GPG = ["gpg", "--batch", "--yes", "--quiet", "--no-tty", "--trust-model", "always"]


def batch(first, count):
    return "".join(f"""Key-Type: eddsa
Key-Curve: ed25519
Key-Usage: sign
Subkey-Type: ecdh
Subkey-Curve: cv25519
Subkey-Usage: encrypt
Name-Real: User {i}
Name-Email: user{i}@example.org
Expire-Date: 0
%no-protection
%commit
""" for i in range(first, first + count))


def generate(tmp, part, first, count):
    """`count` keys from user{first} on, exported as one keyring file."""
    home = os.path.join(tmp, f"gen{part}")
    os.mkdir(home, 0o700)
    env = dict(os.environ, GNUPGHOME=home)
    subprocess.run(GPG + ["--gen-key"], input=batch(first, count).encode(), env=env, check=True)
    out = os.path.join(tmp, f"part{part}.gpg")
    # In the order made, so that the ring's order is user0, user1, ...
    fprs = [line.split(":")[9] for line in subprocess.run(GPG + ["--with-colons", "--list-keys"], env=env, check=True,
                                                           capture_output=True, text=True).stdout.splitlines()
            if line.startswith("fpr:")][::2]
    subprocess.run(GPG + ["--output", out, "--export", *fprs], env=env, check=True)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env)
    return out


def ring(size):
    """(keyring file, GnuPG home) of `size` keys, made once into the cache."""
    folder = os.path.join(cache, str(size))
    done = os.path.join(folder, "done")
    if not os.path.exists(done):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        tmp = paired.workdir("vesk-ring-gen-")
        try:
            parts = 6 if size > 60 else 1
            per = -(-size // parts)
            with concurrent.futures.ThreadPoolExecutor(parts) as pool:
                files = list(pool.map(lambda p: generate(tmp, p, p * per, min(per, size - p * per)), range(parts)))
            with open(os.path.join(folder, "pubring.gpg"), "wb") as out:
                for f in files:
                    with open(f, "rb") as part:
                        shutil.copyfileobj(part, out)
            home = os.path.join(folder, "gnupg")
            os.mkdir(home, 0o700)
            env = dict(os.environ, GNUPGHOME=home)
            subprocess.run(GPG + ["--import", os.path.join(folder, "pubring.gpg")], env=env, check=True,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env)
        finally:
            shutil.rmtree(tmp)
        open(done, "w").close()
    return os.path.join(folder, "pubring.gpg"), os.path.join(folder, "gnupg")


work = paired.workdir("vesk-ring-bench-")
envs = []
try:
    src = os.path.join(work, "in.txt")
    with open(src, "wb") as f:
        f.write(os.urandom(512).hex().encode())
    out = os.path.join(work, "out")
    cases = []
    for size in SIZES:
        pub, gnupg = ring(size)
        mine = os.path.join(work, f"vesk{size}")
        os.mkdir(mine, 0o700)
        shutil.copy(pub, os.path.join(mine, "pubring.gpg"))
        home = os.path.join(work, f"g{size}")
        shutil.copytree(gnupg, home)
        env = dict(os.environ, GNUPGHOME=home)
        envs.append(env)
        who = f"user{size // 2}@example.org"
        h = ["--homedir", mine]
        cases += [
            (f"{size} keys: list-keys", {
                "vesk": paired.Run([vesk, "list-keys", *h], stdout=out),
                "gpg": paired.Run(GPG + ["--list-keys"], stdout=out, env=env),
            }),
            (f"{size} keys: look up {who}", {
                "vesk": paired.Run([vesk, "list-keys", *h, who], stdout=out),
                "gpg": paired.Run(GPG + ["--list-keys", who], stdout=out, env=env),
            }),
            (f"{size} keys: encrypt 1 KiB to {who}", {
                "vesk": paired.Run([vesk, "crypt", *h, "--to", who, "--yes", "--in", src, "--out", "-"], stdout=out),
                "gpg": paired.Run(GPG + ["-z", "0", "-r", who, "--encrypt"], stdin=src, stdout=out, env=env),
            }),
        ]
    # Both list the whole ring.
    for size, (_, tools) in zip(SIZES, cases[::3]):
        for tool, run in tools.items():
            paired.spawn(run)
            with open(out, "rb") as f:
                listed = sum(1 for line in f if line.startswith(b"pub"))
            if listed != size:
                raise SystemExit(f"{tool} lists {listed} keys of a ring of {size}")
    print(paired.machine())
    print(f"vesk: {vesk}")
    paired.compare(cases, rounds)
finally:
    for env in envs:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env)
    shutil.rmtree(work)
