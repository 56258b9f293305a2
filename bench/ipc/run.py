#!/usr/bin/python3
"""IPC round trips from the page: the shell's bridge beside three bare echo channels.

Runs bench/ipc/measure.js in the shell's main page (kewo-e2e-run, calling
window.__KEWO__.core.invoke) and in bench_ipc_bare's page once per bare
channel, each an echo with no key, access check or dispatch: fetch on a
custom scheme, a script message handler with reply, and a web process
extension forwarding user messages (its page calls through the bridge's own
script, platform/scripts/invoke.js, so the page side is the bridge's). All
programs take turns in one private session (own Xvfb, own session bus,
temporary HOME). Prints p50 and p99 of sequential calls, the mean of
back-to-back calls, calls per second with many calls in flight, and the
bridge's ratios to the fastest bare channel. A benchmark: it prints figures
and never fails on them.

    /usr/bin/python3 bench/ipc/run.py [--build DIR] [--rounds N] [--json FILE]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402  (its Session gives each run a private desktop session)

# The shell's cheap synchronous commands, with what each must answer. The
# first is the bridge's figure in the ratios.
SHELL_CALLS = [
    {"name": "notify_permission", "cmd": "notify_permission", "args": {"request": True}, "expect": "granted"},
    {"name": "take_links", "cmd": "take_links", "args": {}, "expect": []},
    {"name": "desktop_info", "cmd": "desktop_info", "args": {}},
]
# Each echo answers with what it is sent: the same body as notify_permission.
BARE_CALLS = [{"name": "echo", "cmd": "notify_permission", "args": {"request": True}, "expect": {"request": True}}]
# The entry the bare extension installs; the bridge's script calls it.
NATIVE_ENTRY = "__bridge_invoke__"


def bridge_source():
    # The framework's command call, with the placeholders the program fills.
    with open(os.path.join(SOURCE, "platform", "scripts", "invoke.js"), encoding="utf-8") as f:
        text = f.read()
    return (text.replace("@INVOKE_KEY@", "0000000000benchbench").replace("@NATIVE_ENTRY@", NATIVE_ENTRY)
            .replace("@GLOBAL@", "__KEWO__").replace("@EVENT_GLOBAL@", "__KEWO_EVENT__"))


# The page's call on each bare channel.
BARE_CHANNELS = {
    "fetch": """const invoke = (cmd, args) => fetch("ipc://localhost/" + encodeURIComponent(cmd), {
  method: "POST", body: JSON.stringify(args), headers: {"Content-Type": "application/json"}})
  .then(r => r.text()).then(JSON.parse);""",
    "handler": """const invoke = (cmd, args) =>
  window.webkit.messageHandlers.echo.postMessage(JSON.stringify(args)).then(JSON.parse);""",
    "extension": bridge_source() + "\nconst invoke = window.__KEWO__.core.invoke;",
}

# The shell's start page paints a full-window gradient that the bare page
# does not have; the shell's page is emptied to the bare page's content first,
# so all four are timed on the same page and only the channel differs.
SAME_PAGE = """document.documentElement.innerHTML = "<head><title>bare ipc</title></head><body><p>bare ipc</p></body>";
await new Promise(r => requestAnimationFrame(() => setTimeout(r, 100)));"""

P50_TARGET = 1.25
THROUGHPUT_TARGET = 0.8


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


def script(calls, invoke_source, counts):
    config = dict(counts, calls=calls)
    return "const BENCH = " + json.dumps(config) + ";\n" + invoke_source + "\n" + read("measure.js")


def run_page(session, cmd, timeout):
    proc = subprocess.run(cmd, env=session.env, cwd=session.root, capture_output=True, text=True,
                          timeout=timeout + 60)
    if proc.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (os.path.basename(cmd[0]), proc.returncode, proc.stderr.strip()))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def median_of(rounds, name, key):
    return statistics.median(r[name][key] for r in rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("KEWO_BUILD_DIR", os.path.join(SOURCE, "build")),
                        help="build folder holding kewo-e2e-run and bench/ipc/bench_ipc_bare")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds of both programs (default 3)")
    parser.add_argument("--calls", type=int, default=10000, help="sequential calls per command (default 10000)")
    parser.add_argument("--in-flight", type=int, default=64, help="calls kept in flight (default 64)")
    parser.add_argument("--in-flight-total", type=int, default=20000, help="calls of one in-flight run")
    parser.add_argument("--in-flight-runs", type=int, default=5,
                        help="in-flight runs per command, of which the median counts (default 5)")
    parser.add_argument("--json", help="also write every figure to this file")
    a = parser.parse_args()

    a.build = os.path.abspath(a.build)
    runner = os.path.join(a.build, "kewo-e2e-run")
    bare = os.path.join(a.build, "bench", "ipc", "bench_ipc_bare")
    for path in (runner, bare):
        if not os.access(path, os.X_OK):
            raise SystemExit("missing %s: build it first (ninja -C %s kewo-e2e-run bench_ipc_bare)" % (path, a.build))

    counts = {"sequential": a.calls, "warmup": 500, "in_flight": a.in_flight, "in_flight_total": a.in_flight_total,
              "in_flight_runs": a.in_flight_runs}
    timeout = 900
    load_before = os.getloadavg()[0]
    session = harness.Session()
    programs = ["shell"] + list(BARE_CHANNELS)
    try:
        scripts = {"shell": session.write_script(script(
            SHELL_CALLS, SAME_PAGE + "\nconst invoke = window.__KEWO__.core.invoke;", counts))}
        for channel, invoke in BARE_CHANNELS.items():
            scripts[channel] = session.write_script(script(BARE_CALLS, invoke, counts))
        rounds = []
        for i in range(a.rounds):
            figures = {}
            # Rotate which program goes first, so drift in the machine's load spreads over all.
            order = programs[i % len(programs):] + programs[:i % len(programs)]
            for which in order:
                if which == "shell":
                    out = run_page(session, [runner, "--timeout", str(timeout), scripts[which]], timeout)
                else:
                    out = run_page(session, [bare, "--timeout", str(timeout), "--channel", which, "--entry",
                                             NATIVE_ENTRY, scripts[which]], timeout)
                figures["tick_ms_" + which] = out["tick_ms"]
                figures["clock_check_" + which] = out["clock_check"]
                for run in out["runs"]:
                    figures[("kewo " if which == "shell" else "bare " + which + " ") + run["name"]] = run
            rounds.append(figures)
            print("round %d of %d done" % (i + 1, a.rounds), file=sys.stderr, flush=True)
    finally:
        session.close()

    bare_names = ["bare %s echo" % c for c in BARE_CHANNELS]
    names = ["kewo " + c["name"] for c in SHELL_CALLS] + bare_names
    print()
    print("machine: %d cores, load average %.1f before and %.1f after the runs" % (
        os.cpu_count(), load_before, os.getloadavg()[0]))
    print("IPC round trips from the page (%d sequential calls, then %d runs of %d calls with %d in flight; "
          "median of %d round(s))" % (a.calls, a.in_flight_runs, a.in_flight_total, a.in_flight, a.rounds))
    print("page clock tick: %s; single calls are timed below it by spinning to the next tick" % ", ".join(
        "%.3f ms (%s)" % (rounds[0]["tick_ms_" + p], p) for p in programs))
    print()
    header = "%-24s %8s %8s %8s %8s %13s %9s" % ("", "p50 ms", "p99 ms", "max ms", "mean ms", "b2b mean ms",
                                                 "calls/s")
    print(header)
    print("-" * len(header))
    for name in names:
        print("%-24s %8.3f %8.3f %8.3f %8.3f %13.3f %9.0f" % (
            name, median_of(rounds, name, "p50_ms"), median_of(rounds, name, "p99_ms"),
            median_of(rounds, name, "max_ms"), median_of(rounds, name, "mean_ms"),
            median_of(rounds, name, "back_to_back_mean_ms"),
            median_of(rounds, name, "calls_per_s")))
    checks = [r["clock_check_" + p] for r in rounds for p in programs]
    print("p50, p99, max, mean: calls timed one by one; b2b mean: the same calls back to back, timed as one block; "
          "calls/s: the median in-flight run")
    print("sub-tick timing check (fixed work timed one by one over its exact mean): %.3f to %.3f" % (
        min(checks), max(checks)))
    print()
    fastest_p50 = min(bare_names, key=lambda n: median_of(rounds, n, "p50_ms"))
    fastest_rate = max(bare_names, key=lambda n: median_of(rounds, n, "calls_per_s"))
    base_p50 = median_of(rounds, fastest_p50, "p50_ms")
    base_rate = median_of(rounds, fastest_rate, "calls_per_s")
    print("ratios to the fastest bare channel: p50 against %s, calls/s against %s" % (fastest_p50, fastest_rate))
    print("%-24s %12s %16s" % ("", "p50", "calls/s"))
    for name in names:
        p50 = median_of(rounds, name, "p50_ms") / base_p50
        rate = median_of(rounds, name, "calls_per_s") / base_rate
        mark = name == names[0]
        print("%-24s %8.2f %-3s %12.2f %-3s" % (
            name, p50, ("ok" if p50 <= P50_TARGET else "MISS") if mark else "",
            rate, ("ok" if rate >= THROUGHPUT_TARGET else "MISS") if mark else ""))
    print("targets for the bridge (%s): p50 <= %.2f x, calls/s >= %.2f x the fastest bare channel" % (
        names[0], P50_TARGET, THROUGHPUT_TARGET))
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump({"counts": counts, "rounds": rounds}, f, indent=1)


if __name__ == "__main__":
    main()
