import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KEWO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-layers")


def run(root):
    proc = subprocess.run(["/usr/bin/python3", CHECK, root], capture_output=True, text=True, timeout=30)
    return proc.returncode, proc.stderr


class Layers(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        code, err = run(SOURCE)
        self.assertEqual(code, 0, err)

    def test_includes_that_run_up_are_named(self):
        files = {
            # allowed: own piece, lower layers
            "platform/core/a.hpp": '#include "platform/core/b.hpp"\n',
            "platform/content/serve.cpp": '#include "platform/assets/table.hpp"\n#include "platform/core/a.hpp"\n',
            "platform/plugins/updater/u.cpp": '#include "platform/app/app.hpp"\n#include "platform/plugins/updater/v.hpp"\n',
            # faults
            "platform/window/window.cpp": '#include "platform/app/runtime.hpp"\n',
            "platform/tray/tray.cpp": '  #  include "platform/window/window.hpp"\n',
            "platform/core/c.cpp": '#include "src/manifest/identity.hpp"\n',
            "platform/plugins/opener/plugin.cpp": '#include "platform/plugins/updater/updater.hpp"\n',
            "platform/extra/x.cpp": '#include "platform/core/a.hpp"\n',
        }
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            code, err = run(root)
        self.assertEqual(code, 1)
        faults = sorted(line.split(":")[0] for line in err.splitlines())
        self.assertEqual(faults, ["platform/core/c.cpp", "platform/extra/x.cpp", "platform/plugins/opener/plugin.cpp",
                                  "platform/tray/tray.cpp", "platform/window/window.cpp"])


if __name__ == "__main__":
    unittest.main()
