"""The web content process runs inside WebKit's bubblewrap sandbox; where the
sandbox cannot start, the program says so on standard error and goes on
without it rather than not starting."""

import json
import os
import subprocess
import unittest

from harness import RUNNER, SessionTest, wait_for

# Keeps the page open while the test looks at the processes, then shows
# that the page, its bridge and its storage work.
PAGE = """
await new Promise((r) => setTimeout(r, 4000));
localStorage.setItem("k", "v");
const db = await new Promise((resolve, reject) => {
  const open = indexedDB.open("sandbox-check", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("s");
  open.onsuccess = () => resolve(open.result);
  open.onerror = () => reject(open.error);
});
await new Promise((resolve, reject) => {
  const tx = db.transaction("s", "readwrite");
  tx.objectStore("s").put("stored", "key");
  tx.oncomplete = resolve;
  tx.onerror = () => reject(tx.error);
});
const info = await window.__KEWO__.core.invoke("desktop_info");
return {os: info.os, local: localStorage.getItem("k")};
"""


def process_table():
    """pid -> (parent pid, command name) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry)] = (ppid, name)
    return table


def web_processes(root):
    """For each web content process under `root`: the names of its
    ancestors up to `root`, nearest first."""
    table = process_table()
    found = []
    for pid, (ppid, name) in table.items():
        if not name.startswith("WebKitWebProces"):
            continue
        chain = []
        while ppid in table and ppid != root:
            chain.append(table[ppid][1])
            ppid = table[ppid][0]
        if ppid == root:
            found.append(chain)
    return found


def can_make_mount_namespaces():
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


class SandboxTest(SessionTest):
    def test_the_web_process_runs_inside_bwrap(self):
        proc = self.session.start(PAGE, timeout=120)
        chains = wait_for(lambda: web_processes(proc.pid), timeout=60, what="a web content process")
        for chain in chains:
            self.assertIn("bwrap", chain)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out), {"os": "linux", "local": "v"})
        self.assertNotIn("sandbox", err)

    @unittest.skipUnless(can_make_mount_namespaces(), "needs mount namespaces to hide the sandbox launcher")
    def test_without_a_working_launcher_it_says_so_and_runs_unsandboxed(self):
        # A private mount namespace where the launcher fails at once, as it
        # does where no user namespace can be made.
        script = self.session.write_script(PAGE)
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c", 'mount --bind /bin/false /usr/bin/bwrap && exec "$@"',
                                 "sh", RUNNER, "--test-assets", "--timeout", "120", script],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.session.env, text=True,
                                cwd=self.session.root)
        self.session.procs.append(proc)
        chains = wait_for(lambda: web_processes(proc.pid), timeout=60, what="a web content process")
        for chain in chains:
            self.assertNotIn("bwrap", chain)
        out, err = proc.communicate(timeout=180)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out), {"os": "linux", "local": "v"})
        self.assertIn("Kewo: the web content sandbox cannot start here", err)
        self.assertIn("web content runs unsandboxed", err)


if __name__ == "__main__":
    unittest.main()
