#!/usr/bin/env python3
"""vesk crypt through pipes against the same work with files.

    python3 bench/pipes/run.py [build folder] [runs] [MiB]

Runs alternate (files, pipes, files, ...) so that a shared machine's load
falls on both alike. For each run: wall time, peak resident memory of vesk
(/usr/bin/time) and, through pipes, the time from the start of the command
to the first byte of ciphertext on the reading end. The input is random
bytes, encrypted without compression to a Cv25519 key made by `vesk genkey`;
every output is decrypted once at the end and checked against the input.
"""
import hashlib, os, statistics, subprocess, sys, tempfile, time

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
vesk = os.path.join(build, "cli", "vesk")
timer = "/usr/bin/time"

work = tempfile.mkdtemp(prefix="vesk-pipes-bench-", dir=os.environ.get("TMPDIR"))
home = os.path.join(work, "home")
os.mkdir(home, 0o700)
env = dict(os.environ, VESK_HOME=home)
keys = ["--homedir", home]
subprocess.run([vesk, "genkey", *keys, "--name", "Bench <bench@example.org>", "--no-protection", "--yes"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
src = os.path.join(work, "in.bin")
digest = hashlib.sha256()
with open(src, "wb") as f, open("/dev/urandom", "rb") as r:
    for _ in range(mib):
        block = r.read(1 << 20)
        digest.update(block)
        f.write(block)
crypt = [vesk, "crypt", *keys, "-r", "bench@example.org", "--yes", "-q"]
rss_file = os.path.join(work, "rss")


def rss():
    with open(rss_file) as f:
        return int(f.read().split()[-1]) / 1024


def with_files():
    out = os.path.join(work, "files.gpg")
    # Freeing the last run's gigabyte is not this run's time.
    if os.path.exists(out):
        os.unlink(out)
    t0 = time.monotonic()
    subprocess.run([timer, "-f", "%M", "-o", rss_file, *crypt, "-o", out, src], check=True)
    return time.monotonic() - t0, rss(), None, out


def with_pipes():
    out = os.path.join(work, "pipes.gpg")
    if os.path.exists(out):
        os.unlink(out)
    sink = open(out, "wb")
    t0 = time.monotonic()
    cat = subprocess.Popen(["cat", src], stdout=subprocess.PIPE)
    proc = subprocess.Popen([timer, "-f", "%M", "-o", rss_file, *crypt, "-o", "-"], stdin=cat.stdout,
                            stdout=subprocess.PIPE)
    cat.stdout.close()
    first = None
    with sink:
        while True:
            chunk = proc.stdout.read1(1 << 20)
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - t0
            sink.write(chunk)
    if proc.wait() != 0 or cat.wait() != 0:
        sys.exit("vesk crypt through pipes failed")
    return time.monotonic() - t0, rss(), first, out


results = {"files": [], "pipes": []}
for _ in range(runs):
    results["files"].append(with_files())
    results["pipes"].append(with_pipes())

for name in ("files", "pipes"):
    out = results[name][-1][3]
    got = subprocess.run([vesk, "decrypt", *keys, "-q", "-o", "-", out], check=True, capture_output=True).stdout
    if hashlib.sha256(got).hexdigest() != digest.hexdigest():
        sys.exit(f"{name}: the decrypted output is not the input")

print(f"input {mib} MiB, {runs} runs each, alternating; load {os.getloadavg()[0]:.1f}")
med = {}
for name, rows in results.items():
    walls = [r[0] for r in rows]
    med[name] = statistics.median(walls)
    line = f"{name:6} median {med[name]:.3f} s (spread {min(walls):.3f}-{max(walls):.3f}), peak {max(r[1] for r in rows):.1f} MiB"
    if name == "pipes":
        firsts = [r[2] * 1000 for r in rows]
        line += f", first byte median {statistics.median(firsts):.1f} ms (max {max(firsts):.1f})"
    print(line)
print(f"pipes / files {med['pipes'] / med['files']:.3f}")
subprocess.run(["rm", "-rf", work])
