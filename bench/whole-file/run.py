#!/usr/bin/env python3
"""Whole-file speed and peak memory: vesk, gpg, rnp and (when installed) sq
side by side on the same key and the same input of random bytes.

    python3 bench/whole-file/run.py [path/to/vesk] [rounds] [MiB] [files|pipes|files,pipes] [operations]

The key is Ed25519/Cv25519, made by gpg and protected by a pass phrase with
gpg's default S2K; vesk and rnp read it exported, sq an unprotected copy
(it asks for a pass phrase on a terminal only). files: each tool reads and
writes named files. pipes: each tool reads standard input from `cat` and
writes standard output into `cat`. operations: a regular expression
choosing operations by name (default: all), such as 'binary' or
'binary encrypt'. Paired rounds of the shared runner (bench/paired.py); every
run starts after a `sync` and one read of its input, with its output
removed, so that no tool pays for another's write-back or reads a message
the runs before pushed out of the page cache. No compression anywhere (vesk
compresses only when asked). Decryption runs on messages made by gpg, the
same for every tool; what vesk decrypts is checked against the input.
Needs gpg, rnp (Debian package `rnp`), /usr/bin/time (`time`) and free
space of about 4.5 times the input in TMPDIR (a tmpfs, such as /dev/shm,
keeps the disk's write-back out of the figures).
"""
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import paired  # noqa: E402

vesk = sys.argv[1] if len(sys.argv) > 1 else paired.VESK_DEFAULT
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
modes = (sys.argv[4] if len(sys.argv) > 4 else "files").split(",")
only = re.compile(sys.argv[5] if len(sys.argv) > 5 else ".")
for m in modes:
    if m not in ("files", "pipes"):
        raise SystemExit(f"unknown mode: {m}")

work = paired.workdir("vesk-bench-")
home = os.path.join(work, "gnupg")
env = dict(os.environ, GNUPGHOME=home)
try:
    w = lambda name: os.path.join(work, name)  # noqa: E731
    os.mkdir(home, 0o700)
    os.mkdir(w("rnp"), 0o700)
    with open(os.path.join(home, "gpg-agent.conf"), "w") as f:
        f.write("allow-loopback-pinentry\n")
    with open(w("pass"), "w") as f:
        f.write(os.urandom(18).hex() + "\n")
    who = "bench@example.org"
    G = ["gpg", "--batch", "--yes", "--quiet", "--no-tty", "--pinentry-mode", "loopback", "--passphrase-file",
         w("pass"), "--trust-model", "always"]
    run = lambda argv: subprocess.run(argv, env=env, check=True)  # noqa: E731
    run(G + ["--quick-gen-key", f"Bench User <{who}>", "future-default", "default", "2y"])
    run(G + ["--output", w("pub.gpg"), "--export", who])
    run(G + ["--output", w("sec.gpg"), "--export-secret-keys", who])
    shutil.copy(w("pub.gpg"), w("rnp/pubring.gpg"))
    shutil.copy(w("sec.gpg"), w("rnp/secring.gpg"))
    tools = ["vesk", "gpg", "rnp"]
    if shutil.which("sq") and shutil.which("script"):
        # Made once through a terminal `script` provides, the pass phrase
        # typed a second after sq starts.
        cmd = f"sq key password --clear --output {shlex.quote(w('sq.key'))} {shlex.quote(w('sec.gpg'))}"
        line = f"(sleep 1; cat {shlex.quote(w('pass'))}) | script -qec {shlex.quote(cmd)} /dev/null"
        subprocess.run(["bash", "-c", line], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.exists(w("sq.key")) and os.path.getsize(w("sq.key")):
            tools.append("sq")

    src = w("input.bin")
    digest = hashlib.sha256()
    with open(src, "wb") as f:
        for _ in range(mib):
            block = os.urandom(1 << 20)
            digest.update(block)
            f.write(block)
    # Reference messages made by gpg, decrypted by all.
    run(G + ["-z", "0", "-r", who, "--output", w("ref.bin.pgp"), "--encrypt", src])
    run(G + ["-z", "0", "-r", who, "-u", who, "--armor", "--output", w("ref.signed.asc"), "--sign", "--encrypt", src])

    V = [vesk]
    VR = ["--pubring", w("pub.gpg"), "--secring", w("sec.gpg"), "--passphrase-file", w("pass")]
    R = ["rnp", "--homedir", w("rnp"), "--notty", "--overwrite", "--pass-fd", "3"]
    SE = ["sq", "encrypt", "--recipient-cert", w("pub.gpg"), "--compression", "none"]
    SD = ["sq", "decrypt", "--recipient-key", w("sq.key")]
    bin_msg, asc_msg = w("ref.bin.pgp"), w("ref.signed.asc")
    out = w("out")

    # Each operation: its input and, per tool, the arguments for files (the
    # output file last, as OUT) and for pipes (standard input to output).
    ops = {
        "binary encrypt": (src, {
            "vesk": (V + ["crypt", "--to", who, *VR, "--in", src, "--out", out], V + ["crypt", "--to", who, *VR, "--in", "-", "--out", "-"]),
            "gpg": (G + ["-z", "0", "-r", who, "--output", out, "--encrypt", src], G + ["-z", "0", "-r", who, "--encrypt"]),
            "rnp": (R + ["-z", "0", "-r", who, "--output", out, "-e", src], R + ["-z", "0", "-r", who, "-e"]),
            "sq": (SE + ["--binary", "--output", out, src], SE + ["--binary"]),
        }),
        "armoured encrypt": (src, {
            "vesk": (V + ["crypt", "--to", who, "--armor", *VR, "--in", src, "--out", out], V + ["crypt", "--to", who, "--armor", *VR, "--in", "-", "--out", "-"]),
            "gpg": (G + ["-z", "0", "-r", who, "--armor", "--output", out, "--encrypt", src], G + ["-z", "0", "-r", who, "--armor", "--encrypt"]),
            "rnp": (R + ["-z", "0", "-r", who, "--armor", "--output", out, "-e", src], R + ["-z", "0", "-r", who, "--armor", "-e"]),
            "sq": (SE + ["--output", out, src], SE),
        }),
        "armoured sign+encrypt": (src, {
            "vesk": (V + ["crypt", "--to", who, "--sign", "--from", who, "--armor", *VR, "--in", src, "--out", out],
                     V + ["crypt", "--to", who, "--sign", "--from", who, "--armor", *VR, "--in", "-", "--out", "-"]),
            "gpg": (G + ["-z", "0", "-r", who, "-u", who, "--armor", "--output", out, "--sign", "--encrypt", src],
                    G + ["-z", "0", "-r", who, "-u", who, "--armor", "--sign", "--encrypt"]),
            "rnp": (R + ["-z", "0", "-r", who, "-u", who, "--armor", "--output", out, "-s", "-e", src],
                    R + ["-z", "0", "-r", who, "-u", who, "--armor", "-s", "-e"]),
            "sq": (SE + ["--signer-key", w("sq.key"), "--output", out, src], SE + ["--signer-key", w("sq.key")]),
        }),
        "binary decrypt": (bin_msg, {
            "vesk": (V + ["decrypt", *VR, "--in", bin_msg, "--out", out], V + ["decrypt", *VR, "--in", "-", "--out", "-"]),
            "gpg": (G + ["--output", out, "--decrypt", bin_msg], G + ["--decrypt"]),
            "rnp": (R + ["--output", out, "-d", bin_msg], R + ["-d"]),
            "sq": (SD + ["--output", out, bin_msg], SD),
        }),
        "armoured decrypt+verify": (asc_msg, {
            "vesk": (V + ["decrypt", *VR, "--in", asc_msg, "--out", out], V + ["decrypt", *VR, "--in", "-", "--out", "-"]),
            "gpg": (G + ["--output", out, "--decrypt", asc_msg], G + ["--decrypt"]),
            "rnp": (R + ["--output", out, "-d", asc_msg], R + ["-d"]),
            "sq": (SD + ["--signer-cert", w("pub.gpg"), "--output", out, asc_msg], SD + ["--signer-cert", w("pub.gpg")]),
        }),
    }

    def settled(path):
        """Before each run: no write-back pending, the input read once, no output left."""
        def before():
            if os.path.exists(out):
                os.unlink(out)
            os.sync()
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass
        return before

    cases = []
    for mode in modes:
        for name, (inp, per) in ops.items():
            if not only.search(name):
                continue
            tools_of = {}
            for tool in tools:
                files, pipe = per[tool]
                if mode == "files":
                    tools_of[tool] = paired.Run(files, env=env, before=settled(inp), fds={3: w("pass")})
                else:
                    line = f"cat {shlex.quote(inp)} | {shlex.join(pipe)} 3<{shlex.quote(w('pass'))} | cat >/dev/null"
                    tools_of[tool] = paired.Run(["bash", "-c", line], env=env, before=settled(inp))
            cases.append((f"{mode}: {name}", tools_of))
    print(f"vesk: {vesk}; {paired.machine()}; {mib} MiB")
    paired.compare(paired.beside(cases, vesk), rounds, warmup=0, fastest_of=["gpg", "rnp", "sq"])

    # What vesk decrypts is the input: with files, gpg's messages; through
    # pipes, vesk's own armoured message into vesk decrypt.
    def check(what, argv):
        with open(out, "wb") as f:
            subprocess.run(argv, stdout=f, stderr=subprocess.DEVNULL, check=True)
        with open(out, "rb") as f:
            if hashlib.file_digest(f, "sha256").digest() != digest.digest():
                raise SystemExit(f"{what}: vesk's output differs from the input")
    if "files" in modes:
        for msg in (bin_msg, asc_msg):
            check(f"vesk decrypt {msg}", V + ["decrypt", *VR, "--in", msg, "--out", "-"])
    if "pipes" in modes:
        line = (f"{shlex.join(V + ['crypt', '--to', who, '--armor', *VR, '--in', src, '--out', '-'])} | "
                f"{shlex.join(V + ['decrypt', *VR, '--in', '-', '--out', '-'])}")
        check("vesk's pipe round trip", ["bash", "-c", line])
    print(f"Round trips identical to the input (sha256 {digest.hexdigest()}).")
finally:
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, stderr=subprocess.DEVNULL)
    shutil.rmtree(work)
