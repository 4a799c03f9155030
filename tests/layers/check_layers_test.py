#!/usr/bin/python3
"""The layer check on small planted trees: each case adds one include to a
tree that follows the layers and says whether the check must refuse it."""

import importlib.util
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(HERE, "..", "..", "scripts", "check_layers.py"))
check_layers = importlib.util.module_from_spec(loader)
loader.loader.exec_module(check_layers)

# A tree that follows the layers: one file per folder, each including the
# file of a folder it may use.
BASE = {
    "Platform/host/c4d_general.h": "#pragma once\n",
    "Platform/host/host_stub.cpp": '#include "c4d_general.h"\n#include <gtk/gtk.h>\n',
    "Platform/cuda_emu/cuda_emu.h": "#pragma once\n",
    "Core/util/cuda_api.cpp": '#include "Platform/cuda_emu/cuda_emu.h"\n',
    "Core/util/logger.h": "#pragma once\n#include <string>\n",
    "Core/util/field_pool.h": "#pragma once\n",
    "Core/math/field.h": '#include "Core/util/logger.h"\n',
    "Core/io/frame.h": '#include "Core/math/field.h"\n',
    "Core/simulation/step.cpp": '#include "Core/io/frame.h"\n#include "../io/frame.h"\n',
    "Core/rendering/volume.h": '#include "Core/simulation/step.cpp"\n',
    "Core/ui/app.cpp": '#include "Core/rendering/volume.h"\n#include <wx/app.h>\n',
    "Headless/scene.cpp": '#include "Core/rendering/volume.h"\n',
    "tools/main.cpp": '#include "Headless/scene.cpp"\n',
    "C4D/common/ids.h": '#pragma once\n#include "c4d_general.h"\n',
    "C4D/object/container.cpp": '#include "Core/ui/app.cpp"\n#include "C4D/common/ids.h"\n#include <wx/string.h>\n',
    "C4D/drawport/metal/renderer.cpp": '#include "C4D/object/container.cpp"\n',
    "C4D/windows/dialog.cpp": '#include "C4D/drawport/metal/renderer.cpp"\n#include "C4D/common/ids.h"\n',
}

# (what, file, line added to it, refused)
CASES = [
    ("an upward include inside Core", "Core/util/logger.h", '#include "Core/math/field.h"', True),
    ("the pools of Core/util including the grids", "Core/util/field_pool.h", '#include "Core/math/field.h"', True),
    ("an upward include by a relative path", "Core/math/field.h", '#include "../io/frame.h"', True),
    ("the simulation reaching the windows", "Core/simulation/step.cpp", '#include "Core/ui/app.cpp"', True),
    ("the core reaching the plug-in", "Core/rendering/volume.h", '#include "C4D/object/container.cpp"', True),
    ("the core reaching the main job", "Core/io/frame.h", '#include "tools/main.cpp"', True),
    ("a host header by its bare name in Core", "Core/ui/app.cpp", '#include "c4d_general.h"', True),
    ("a host header by its path in Core", "Core/util/logger.h", '#include "Platform/host/c4d_general.h"', True),
    ("the emulated device outside its seam", "Core/math/field.h", '#include "Platform/cuda_emu/cuda_emu.h"', True),
    ("the windowing toolkit below the windows", "Core/util/logger.h", "#include <wx/string.h>", True),
    ("GTK outside the host stand-in", "Core/ui/app.cpp", "#include <gtk/gtk.h>", True),
    ("the headless run reaching the windows", "Headless/scene.cpp", '#include "Core/ui/app.cpp"', True),
    ("the main job reaching the plug-in", "tools/main.cpp", '#include "C4D/common/ids.h"', True),
    ("the plug-in reaching the headless run", "C4D/object/container.cpp", '#include "Headless/scene.cpp"', True),
    ("a plug-in folder reaching a later one", "C4D/object/container.cpp", '#include "C4D/windows/dialog.cpp"', True),
    ("the plug-in's lowest folder reaching the object", "C4D/common/ids.h", '#include "C4D/object/container.cpp"', True),
    ("a plug-in folder reaching up by a relative path", "C4D/object/container.cpp", '#include "../windows/dialog.cpp"',
     True),
    ("a folder's subfolder reaching a later folder", "C4D/drawport/metal/renderer.cpp",
     '#include "C4D/windows/dialog.cpp"', True),
    ("a stand-in reaching the core", "Platform/host/host_stub.cpp", '#include "Core/util/logger.h"', True),
    ("an include that names no file", "Core/io/frame.h", '#include "Core/io/missing.h"', True),
    ("a downward include", "Core/rendering/volume.h", '#include "Core/util/logger.h"', False),
    ("a standard header", "Core/util/logger.h", "#include <vector>", False),
    ("the plug-in using a stand-in and the core", "C4D/object/container.cpp", '#include "Core/util/logger.h"', False),
    ("a plug-in folder reaching an earlier one by a relative path", "C4D/windows/dialog.cpp",
     '#include "../object/container.cpp"', False),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_check(root):
    out = io.StringIO()
    with redirect_stdout(out):
        code = check_layers.main(["check_layers.py", root])
    return code, out.getvalue()


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_follows_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, BASE)
            code, out = run_check(root)
            self.assertEqual(code, 0, out)

    def test_each_planted_include_is_refused_with_its_file_and_line(self):
        for what, path, line, refused in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                files = dict(BASE)
                files[path] = files[path] + line + "\n"
                write_tree(root, files)
                code, out = run_check(root)
                if refused:
                    self.assertEqual(code, 1, out)
                    number = files[path].count("\n")
                    self.assertIn(f"{path}:{number}: ", out)
                    self.assertEqual(len(out.strip().splitlines()), 2, out)  # the include and the summary
                else:
                    self.assertEqual(code, 0, out)

    def test_a_core_folder_outside_the_order_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            files = dict(BASE)
            files["Core/extras/thing.h"] = "#pragma once\n"
            write_tree(root, files)
            code, out = run_check(root)
            self.assertEqual(code, 1, out)
            self.assertIn("Core/extras/thing.h:1: Core/extras has no place in the layers", out)

    def test_a_plugin_file_outside_the_plugins_folders_is_refused(self):
        for path in ("C4D/loose.cpp", "C4D/extras/thing.h"):
            with self.subTest(path), tempfile.TemporaryDirectory() as root:
                files = dict(BASE)
                files[path] = '#include "C4D/common/ids.h"\n'
                write_tree(root, files)
                code, out = run_check(root)
                self.assertEqual(code, 1, out)
                self.assertIn(f"{path}:1: ", out)
                self.assertIn("is no folder of the plug-in's order", out)


if __name__ == "__main__":
    unittest.main()
