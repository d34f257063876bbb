"""Paired runs of whole processes: the one runner of the command benchmarks.

Each round runs every case once with every tool, in an order that turns
each round (A, B, A, B, ... then B, A, ...), so that a change in a shared
machine's load reaches all tools alike. Each timed process is started with
posix_spawn, without a timing wrapper process beside it, which would add a
millisecond or so to every run and hide differences of a few milliseconds.
Peak resident memory comes from one more run of each under /usr/bin/time
after the timed rounds: a process spawned from Python inherits Python's
high-water mark in its own rusage, so wait4 cannot give it.

For each case and tool the report gives the median wall time and its spread
(fastest to slowest), the peak memory of one more run, and against the baseline
tool the median of the per-round ratios (each other tool's run over the
baseline's run of the same round) with their spread, which a drift of the load during the
runs does not move the way it moves a ratio of two medians.
"""
import copy
import os
import shutil
import statistics
import subprocess
import tempfile
import time

VESK_DEFAULT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "cli", "vesk")


class Run:
    """One command: argv, and files for standard input and output (None: /dev/null)."""

    def __init__(self, argv, stdin=None, stdout=None, env=None, before=None, fds=None):
        self.argv = [str(a) for a in argv]
        self.stdin = stdin
        self.stdout = stdout
        self.env = env
        self.before = before  # called before each run, outside the timed part
        self.fds = fds or {}  # more descriptors opened for reading: {number: path}


def spawn(run, prefix=()):
    """One run's wall seconds. Fails loudly on a non-zero exit."""
    if run.before:
        run.before()
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, run.stdin or os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, run.stdout or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]
    if not os.environ.get("BENCH_VERBOSE"):
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    for fd, path in run.fds.items():
        actions.append((os.POSIX_SPAWN_OPEN, fd, path, os.O_RDONLY, 0))
    argv = [*prefix, *run.argv]
    path = shutil.which(argv[0]) or argv[0]
    t0 = time.perf_counter()
    pid = os.posix_spawn(path, argv, run.env if run.env is not None else os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"failed ({code}): {' '.join(argv)}\n(BENCH_VERBOSE=1 shows its messages)")
    return wall


def peak_kib(run):
    """Peak resident memory of one run, in KiB, from /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as f:
        spawn(run, ["/usr/bin/time", "-f", "%M", "-o", f.name])
        return int(f.read().split()[-1])


def with_before(tools):
    """With VESK_BEFORE_LIB naming a folder that holds an earlier
    libvesk_openpgp.so.1, the same vesk command once more as "vesk before",
    run on that library (LD_LIBRARY_PATH comes before the program's own
    search path), for a before-and-after figure in the same rounds."""
    lib = os.environ.get("VESK_BEFORE_LIB")
    if lib and "vesk" in tools:
        run = tools["vesk"]
        env = dict(run.env if run.env is not None else os.environ, LD_LIBRARY_PATH=lib)
        tools["vesk before"] = Run(run.argv, run.stdin, run.stdout, env, run.before, run.fds)
    return tools


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


def beside(cases, vesk):
    """With VESK_BESIDE set (the path of another vesk, such as another branch's
    build), every case that runs vesk runs that one too, as "vesk-beside", in
    the same rounds: its argv (or shell line) with the path of vesk replaced."""
    other = os.environ.get("VESK_BESIDE")
    if not other:
        return cases
    out = []
    for name, tools in cases:
        tools = dict(tools)
        run = tools.get("vesk")
        if run:
            twin = copy.copy(run)
            twin.argv = [other if a == vesk else a.replace(vesk, other) for a in run.argv]
            tools["vesk-beside"] = twin
        out.append((name, tools))
    return out


def compare(cases, rounds, baseline="gpg", warmup=1, fastest_of=None):
    """cases: list of (name, {tool: Run}). Runs `warmup` unrecorded rounds,
    then `rounds` recorded ones, and prints one table. With fastest_of (a list
    of tools), also the ratio of vesk's median to the fastest of their medians."""
    times = {}
    rss = {}
    print(f"load before: {load()}", flush=True)
    cases = [(name, with_before(tools)) for name, tools in cases]
    for r in range(warmup + rounds):
        for name, tools in cases:
            order = list(tools)
            k = r % len(order)
            order = order[k:] + order[:k]
            for tool in order:
                wall = spawn(tools[tool])
                if r >= warmup:
                    times.setdefault((name, tool), []).append(wall)
    print(f"load after: {load()}")
    for name, tools in cases:
        for tool, run in tools.items():
            rss[(name, tool)] = peak_kib(run)
    print(f"median of {rounds} paired rounds (spread fastest-slowest); peak RSS of one more run")
    head = "| case | tool | median (ms) | spread (ms) | peak RSS (MiB) | / %s, per round: median (spread) |" % baseline
    print(head)
    print("|---|---|---:|---:|---:|---|")
    summary = []
    for name, tools in cases:
        for tool in tools:
            t = times[(name, tool)]
            cell = ""
            if tool != baseline and baseline in tools:
                ratios = [a / b for a, b in zip(t, times[(name, baseline)])]
                cell = "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
                if fastest_of and tool.startswith("vesk"):
                    meds = {x: statistics.median(times[(name, x)]) for x in fastest_of if x in tools}
                    best = min(meds, key=meds.get)
                    cell += "; / fastest (%s) %.2f" % (best, statistics.median(t) / meds[best])
                summary.append((name, tool, statistics.median(ratios)))
            if tool == "vesk" and "vesk-beside" in tools:
                pair = [a / b for a, b in zip(t, times[(name, "vesk-beside")])]
                cell += "; / vesk-beside %.2f (%.2f-%.2f)" % (statistics.median(pair), min(pair), max(pair))
            print("| %s | %s | %.1f | %.1f-%.1f | %.1f | %s |" % (name, tool, statistics.median(t) * 1000, min(t) * 1000,
                                                               max(t) * 1000, rss[(name, tool)] / 1024, cell))
    return summary


class GpgHome:
    """A throw-away GnuPG home with one Ed25519/Cv25519 key without a pass
    phrase, exported for vesk as pubring.gpg and secring.gpg."""

    def __init__(self, work, uid="Bench User <bench@example.org>"):
        self.home = os.path.join(work, "gnupg")
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.gpg = ["gpg", "--batch", "--yes", "--quiet", "--no-tty", "--trust-model", "always"]
        subprocess.run(self.gpg + ["--passphrase", "", "--quick-gen-key", uid, "future-default", "default", "2y"],
                       env=self.env, check=True, stderr=subprocess.DEVNULL)
        self.pub = os.path.join(work, "pub.gpg")
        self.sec = os.path.join(work, "sec.gpg")
        email = uid[uid.index("<") + 1:-1]
        subprocess.run(self.gpg + ["--output", self.pub, "--export", email], env=self.env, check=True)
        subprocess.run(self.gpg + ["--output", self.sec, "--export-secret-keys", email], env=self.env, check=True)

    def close(self):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=self.env, stderr=subprocess.DEVNULL)


def workdir(prefix):
    return tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("TMPDIR"))


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    gpg = subprocess.run(["gpg", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return f"{model}, {os.cpu_count()} cores; {gpg}"
