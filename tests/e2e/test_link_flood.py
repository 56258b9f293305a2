"""A flood of second-launch calls on the session bus (any local program can
make them) must not stall the page: bridge calls keep answering, every link
is queued, and the last merges are followed by a show and a `kewo:links`."""

import json
import os
import statistics
import subprocess
import time
import unittest

from harness import APP_ID, PYTHON, SessionTest, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
CONNECTIONS = 8
CALLS = 2500

# Takes links on every `kewo:links`; meanwhile times a bridge call every
# 20 ms, until the last link of every flooding connection has come.
PAGE = """
const call = window.__KEWO__.core.invoke;
const got = new Set();
await window.__KEWO__.event.listen("kewo:links", async () => {
  for (const link of await call("take_links")) got.add(link);
});
const want = [...Array(%d).keys()].map((k) => "kewo://u/last" + k);
const probes = [];
while (!want.every((l) => got.has(l))) {
  const start = Date.now();
  const t = performance.now();
  await call("desktop_info");
  probes.push([start / 1000, (performance.now() - t) / 1000]);
  await new Promise((r) => setTimeout(r, 20));
}
// The page can have every link before the test looks at the window, and the
// runner ends once this returns: wait for the show here, so it is seen.
for (let i = 0; i < 500 && document.visibilityState !== "visible"; i++) {
  await new Promise((r) => setTimeout(r, 20));
}
return {links: [...got].sort(), probes, visibility: document.visibilityState};
""" % CONNECTIONS


class LinkFloodTest(SessionTest):
    services = ("status_notifier_watcher",)

    def test_the_page_keeps_answering_during_a_flood_and_every_link_arrives(self):
        proc = self.session.start(PAGE, timeout=240)
        self.session.tray_item(timeout=30)
        window = self.session.main_window(timeout=30)
        time.sleep(1.0)  # let the page subscribe
        self.session.x11("close", window)
        wait_for(lambda: not self.session.window_info(window)["mapped"], what="the window to hide")

        bus_name = APP_ID + ".SingleInstance"
        path = "/" + bus_name.replace(".", "/").replace("-", "_")
        flood = subprocess.run([PYTHON, os.path.join(HERE, "dbus_flood.py"), bus_name, path, str(CONNECTIONS),
                                str(CALLS)], env=self.session.env, capture_output=True, text=True, timeout=180)
        self.assertEqual(flood.returncode, 0, flood.stderr)
        figures = json.loads(flood.stdout)
        self.assertEqual(figures["errors"], 0, figures["error_text"])
        self.assertEqual(figures["answered"], CONNECTIONS * CALLS)

        # Mapped again, or already gone because the page saw the show and the run ended.
        def shown():
            info = self.session.window_info(window)
            return info is None or info["mapped"]
        wait_for(shown, what="the window to come forward")
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        result = json.loads(out)
        self.assertEqual(result["visibility"], "visible")
        expected = sorted(["kewo://u/flood%d" % k for k in range(CONNECTIONS)] +
                          ["kewo://u/last%d" % k for k in range(CONNECTIONS)])
        self.assertEqual(result["links"], expected)

        during = [took for start, took in result["probes"] if figures["start"] <= start <= figures["end"]]
        print("\nflood: %d calls from %d connections in %.2f s; %d bridge calls during it: median %.1f ms, "
              "max %.1f ms" % (figures["answered"], CONNECTIONS, figures["end"] - figures["start"], len(during),
                               1000 * statistics.median(during) if during else 0,
                               1000 * max(during) if during else 0), flush=True)
        self.assertGreaterEqual(len(during), 3, "bridge calls made while the flood ran")
        self.assertLess(max(during), 1.0)


if __name__ == "__main__":
    unittest.main()
