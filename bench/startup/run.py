#!/usr/bin/python3
"""Start-up figures of the shell beside a bare GTK + WebKitGTK program.

In one private session (own Xvfb, own session bus, temporary HOME) it
measures, with the runs of the two programs interleaved:
  - cold start, exec to the main page's load-finished. The shell is run as
    kewo-e2e-run (the program's own assembly plus a test driver) with a script
    that returns at once: exec to its printed result is exec to load-finished
    plus one script round trip. bench_startup_bare takes the same step
    (`return 0` as an async function) before it prints;
  - a second launch of build/kewo-desktop while one instance runs, exec to
    exit;
  - resident memory of kewo-desktop's own process after its page has loaded,
    beside the bare program's (VmRSS, and PSS from smaps_rollup), with the web
    engine's helper processes beside.
A benchmark: it prints figures and never fails on them.

    /usr/bin/python3 bench/startup/run.py [--build DIR] [--runs N] [--json FILE]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402  (its Session gives the runs a private desktop session)

COLD_RATIO_TARGET = 1.10
SECOND_LAUNCH_TARGET_MS = 50.0
MEMORY_TARGET_MB = 10.0
# Memory is read this long after exec: well past load-finished (about a
# second here), once the page's start-up work has settled.
MEMORY_SETTLE_S = 5.0


def now_ns():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, the clock bench_startup_bare reads


def ms(ns):
    return ns / 1e6


class Bench:
    def __init__(self, build, session):
        self.build = build
        self.session = session
        self.runner = os.path.join(build, "kewo-e2e-run")
        self.program = os.path.join(build, "kewo-desktop")
        self.bare = os.path.join(build, "bench", "startup", "bench_startup_bare")
        self.script = session.write_script("return 0;")

    def start(self, cmd, extra_env=None):
        env = dict(self.session.env)
        if extra_env:
            env.update(extra_env)
        return subprocess.Popen(cmd, env=env, cwd=self.session.root, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finish(self, proc, what, timeout=60):
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        if proc.returncode != 0:
            raise SystemExit("%s failed (%s): %s" % (what, proc.returncode, err.strip()))

    def cold_kewo(self):
        t0 = now_ns()
        proc = self.start([self.runner, "--timeout", "60", self.script])
        line = proc.stdout.readline()
        t1 = now_ns()
        helpers = descendants(proc.pid)
        self.finish(proc, "kewo-e2e-run")
        wait_gone(helpers)
        if line.strip() != "0":
            raise SystemExit("kewo-e2e-run printed %r instead of the script's result" % line)
        return {"ready_ms": ms(t1 - t0)}

    def cold_bare(self):
        t0 = now_ns()
        proc = self.start([self.bare], {"BENCH_T0_NS": str(t0)})
        line = proc.stdout.readline()
        t1 = now_ns()
        helpers = descendants(proc.pid)
        self.finish(proc, "bench_startup_bare")
        wait_gone(helpers)
        inner = json.loads(line)
        return {"ready_ms": ms(t1 - t0), "load_finished_ms": inner["load_finished_ms"],
                "main_ms": inner["main_ms"]}

    def single_instance_name(self):
        return harness.APP_ID + ".SingleInstance"

    def second_launches(self, runs):
        first = self.start([self.program])
        try:
            harness.wait_for(lambda: first.poll() is not None or self.session.name_has_owner(
                self.single_instance_name()), timeout=30, what="the first instance's bus name")
            if first.poll() is not None:
                raise SystemExit("kewo-desktop ended at start: " + first.stderr.read().strip())
            time.sleep(2.0)  # let its page load, so the launches meet a settled instance
            times = []
            for _ in range(runs):
                t0 = now_ns()
                proc = self.start([self.program])
                self.finish(proc, "the second kewo-desktop")
                times.append(ms(now_ns() - t0))
                time.sleep(0.2)
            if first.poll() is not None:
                raise SystemExit("the first kewo-desktop ended during the second launches")
            return times
        finally:
            stop(first)

    def memory(self, which):
        cmd = [self.program] if which == "kewo" else [self.bare, "--hold"]
        proc = self.start(cmd)
        try:
            time.sleep(MEMORY_SETTLE_S)
            if proc.poll() is not None:
                raise SystemExit("%s ended early: %s" % (cmd[0], proc.stderr.read().strip()))
            if which == "bare":
                # It prints at load-finished; make sure that came.
                line = proc.stdout.readline()
                if "load_finished_ms" not in line:
                    raise SystemExit("bench_startup_bare did not load its page")
            own = process_memory(proc.pid)
            pids = descendants(proc.pid)
            helpers = [dict(process_memory(p), name=comm(p)) for p in pids]
            if not any(h["name"].startswith("WebKitWebProces") for h in helpers):
                raise SystemExit("%s has no web process after %.0f s" % (cmd[0], MEMORY_SETTLE_S))
            return {"own": own, "helpers": helpers}
        finally:
            stop(proc)


def stop(proc):
    """Ends a program and waits for its helper processes too: leftovers would
    share pages with the next run and lower its PSS."""
    helpers = descendants(proc.pid) if proc.poll() is None else []
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for stream in (proc.stdout, proc.stderr):
        if stream:
            stream.close()
    wait_gone(helpers)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def wait_gone(pids, timeout=10.0):
    deadline = time.monotonic() + timeout
    for pid in pids:
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.01)


def read_kb(path, key):
    try:
        with open(path, encoding="ascii") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def process_memory(pid):
    return {"rss_kb": read_kb("/proc/%d/status" % pid, "VmRSS"),
            "pss_kb": read_kb("/proc/%d/smaps_rollup" % pid, "Pss")}


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [root]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def summary(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def mib(kb):
    return kb / 1024.0 if kb is not None else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("KEWO_BUILD_DIR", os.path.join(SOURCE, "build")),
                        help="build folder holding kewo-desktop, kewo-e2e-run and bench/startup/bench_startup_bare")
    parser.add_argument("--runs", type=int, default=10, help="runs of each measurement (default 10)")
    parser.add_argument("--memory-runs", type=int, default=3, help="memory readings of each program (default 3)")
    parser.add_argument("--json", help="also write every figure to this file")
    a = parser.parse_args()
    build = os.path.abspath(a.build)

    load_before = os.getloadavg()[0]
    session = harness.Session()
    try:
        bench = Bench(build, session)
        for path in (bench.runner, bench.program, bench.bare):
            if not os.access(path, os.X_OK):
                raise SystemExit("missing %s: build it first (ninja -C %s kewo-desktop kewo-e2e-run "
                                 "bench_startup_bare)" % (path, build))
        # One unmeasured start of each: the fresh display's and storage's first-use costs.
        bench.cold_kewo()
        bench.cold_bare()
        kewo, bare = [], []
        for i in range(a.runs):
            # Alternate which program goes first, so drift in the machine's load spreads over both.
            if i % 2 == 0:
                kewo.append(bench.cold_kewo())
                bare.append(bench.cold_bare())
            else:
                bare.append(bench.cold_bare())
                kewo.append(bench.cold_kewo())
        print("cold starts done", file=sys.stderr)
        second = bench.second_launches(a.runs)
        print("second launches done", file=sys.stderr)
        memory = {"kewo": [], "bare": []}
        for i in range(a.memory_runs):
            for which in (("kewo", "bare") if i % 2 == 0 else ("bare", "kewo")):
                memory[which].append(bench.memory(which))
        print("memory done", file=sys.stderr)
    finally:
        session.close()

    cold_k = summary([r["ready_ms"] for r in kewo])
    cold_b = summary([r["ready_ms"] for r in bare])
    bare_load = summary([r["load_finished_ms"] for r in bare])
    bare_eval = summary([r["ready_ms"] - r["load_finished_ms"] for r in bare])
    sec = summary(second)

    def mem(which, key):
        return statistics.median(r["own"][key] for r in memory[which] if r["own"][key] is not None)

    def helpers(which, prefix, key):
        return statistics.median(sum(h[key] or 0 for h in r["helpers"] if h["name"].startswith(prefix))
                                 for r in memory[which])

    print()
    print("machine: %d cores, load average %.1f before and %.1f after the runs" % (
        os.cpu_count(), load_before, os.getloadavg()[0]))
    print("Start-up (%d interleaved runs each; ms)" % a.runs)
    header = "%-46s %9s %9s %9s" % ("", "min", "median", "max")
    print(header)
    print("-" * len(header))
    row = "%-46s %9.1f %9.1f %9.1f"
    print(row % ("kewo cold start (exec -> load + script)", cold_k["min"], cold_k["median"], cold_k["max"]))
    print(row % ("bare cold start (exec -> load + script)", cold_b["min"], cold_b["median"], cold_b["max"]))
    print(row % ("  bare: exec -> load-finished alone", bare_load["min"], bare_load["median"], bare_load["max"]))
    print(row % ("  bare: the script step after load", bare_eval["min"], bare_eval["median"], bare_eval["max"]))
    ratio_min = cold_k["min"] / cold_b["min"]
    ratio_med = cold_k["median"] / cold_b["median"]
    print("%-46s %9.2f %9.2f   target <= %.2f: %s" % (
        "ratio kewo / bare", ratio_min, ratio_med, COLD_RATIO_TARGET,
        "ok" if ratio_med <= COLD_RATIO_TARGET else "MISS"))
    print(row % ("kewo second launch (exec -> exit)", sec["min"], sec["median"], sec["max"]) +
          "   target median < %.0f: %s" % (SECOND_LAUNCH_TARGET_MS,
                                           "ok" if sec["median"] < SECOND_LAUNCH_TARGET_MS else "MISS"))
    print()
    print("Memory %.0f s after exec (median of %d; MiB)" % (MEMORY_SETTLE_S, a.memory_runs))
    header = "%-34s %9s %9s %9s %9s" % ("", "own RSS", "own PSS", "web PSS", "net PSS")
    print(header)
    print("-" * len(header))
    for which, label in (("kewo", "kewo-desktop"), ("bare", "bench_startup_bare")):
        print("%-34s %9.1f %9.1f %9.1f %9.1f" % (
            label, mib(mem(which, "rss_kb")), mib(mem(which, "pss_kb")),
            mib(helpers(which, "WebKitWebProces", "pss_kb")), mib(helpers(which, "WebKitNetworkPr", "pss_kb"))))
    d_rss = mib(mem("kewo", "rss_kb")) - mib(mem("bare", "rss_kb"))
    d_pss = mib(mem("kewo", "pss_kb")) - mib(mem("bare", "pss_kb"))
    print("%-34s %+9.1f %+9.1f   target within +%.0f MiB: RSS %s, PSS %s" % (
        "kewo - bare (own process)", d_rss, d_pss, MEMORY_TARGET_MB,
        "ok" if d_rss <= MEMORY_TARGET_MB else "MISS", "ok" if d_pss <= MEMORY_TARGET_MB else "MISS"))
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump({"cold_kewo": kewo, "cold_bare": bare, "second_launch_ms": second, "memory": memory}, f,
                      indent=1)


if __name__ == "__main__":
    main()
