#!/usr/bin/python3
"""Checks that every include of the system's sources follows the layers.

Layers, lowest first (the README's layout section says the same):

    Platform < Core/util < Core/math < Core/io < Core/simulation
             < Core/rendering < Core/ui;  C4D/, Headless/ and tools/ on top.

Inside C4D/ the folders of the plug-in stand in an order of their own,
lowest first (PLUGIN_ORDER); every source of the plug-in lies in one of
them. A file includes only files of its own layer and below. Besides:
  - Core reaches a platform stand-in only through its own interface to it
    (the seams below); the host stand-in is the plug-in's alone (C4D/), also
    when its headers are included by their bare names through the plug-in's
    include path.
  - Headless/ and tools/ build on the core without the windows (Core/ui);
    tools/ may use Headless/; C4D/, Headless/ and tools/ include nothing of
    each other otherwise.
  - A platform stand-in includes only itself.
  - Toolkit headers (<wx/...>, <gtk/...>, ...) only where their layer is.

Usage: check_layers.py [ROOT]   (ROOT: the repository, default: its parent
folder of this script). Prints one line per offending include and exits 1
when there is any, else prints a summary and exits 0.
"""

import os
import re
import sys

# The layers of Core in order; a layer may include itself and those before.
CORE_ORDER = ["Core/util", "Core/math", "Core/io", "Core/simulation", "Core/rendering", "Core/ui"]
# Folders of the core that stand beside a layer of the order.
CORE_SIBLINGS = {"Core/metal": "Core/rendering"}
CORE_WITHOUT_WINDOWS = CORE_ORDER[:-1]

# The folders of the plug-in in order; a folder may include itself and
# those before it (and what the plug-in may include, TOP["C4D"]).
PLUGIN_ORDER = ["C4D/common", "C4D/interfaces", "C4D/data_types", "C4D/object", "C4D/tag", "C4D/run",
                "C4D/video_post", "C4D/drawport", "C4D/nodes", "C4D/windows", "C4D/library", "C4D/shell"]

# The top folders and the folders (besides themselves) they may include.
TOP = {
    # The plug-in also reaches the host's drawport framework and, for its
    # bridge into the host's viewport, the GPU framework itself.
    "C4D": CORE_ORDER + ["Core/metal", "Platform/host", "Platform/drawport", "Platform/metal"],
    "Headless": CORE_WITHOUT_WINDOWS + ["Core/metal"],
    "tools": CORE_WITHOUT_WINDOWS + ["Core/metal", "Headless"],
}

# The files through which the core reaches a platform stand-in.
SEAMS = {
    "Platform/cuda_emu": {"Core/util/cuda_api.cpp"},
    "Platform/metal": {"Core/metal/metal_objects.h", "Core/metal/metal_objects.mm"},
}

# Toolkit headers (angle-bracket includes by their first path part) and the
# folders that may include them.
TOOLKITS = {
    "wx": ["Core/ui", "C4D"],
    "gtk": ["Platform/host"],
    # The toolkit runs on GTK here: the windowing layer may reach its windows.
    "gdk": ["Platform/host", "Core/ui"],
    "glib": ["Platform/host"],
    "glib-object.h": ["Platform/host"],
}

# Includes of files that the build generates, and what makes them.
GENERATED = {
    "curve_editor_icon_data.inc": "tools/icons/make_curve_editor_icons.cpp",
}

# The folders whose sources are checked, and the endings of source files.
CHECKED = ["Platform", "Core", "C4D", "Headless", "tools"]
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|cu|cuh|m|mm|inl)$")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r"^\s*#\s*include\s*<([^>]+)>")


def folder_of(path):
    """The layer folder of a repository path: 'Core/math', 'Platform/host',
    'C4D/object', 'tools', ... ('C4D' for a file directly in C4D/)."""
    parts = path.split("/")
    if parts[0] in ("Core", "Platform", "C4D") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    if parts[0] in TOP:
        return parts[0]
    return None


def top_of(folder):
    """The top folder a folder belongs to: 'C4D' for 'C4D/object'."""
    return folder.split("/")[0] if folder.startswith("C4D") else folder


def core_rank(folder):
    """The place of a core folder in the order, or None."""
    folder = CORE_SIBLINGS.get(folder, folder)
    return CORE_ORDER.index(folder) if folder in CORE_ORDER else None


def may_include(src, dst):
    """True when folder src may include folder dst by the order alone."""
    if src == dst:
        return True
    if src in PLUGIN_ORDER and dst in PLUGIN_ORDER:
        return PLUGIN_ORDER.index(dst) <= PLUGIN_ORDER.index(src)
    if top_of(src) in TOP:
        return dst in TOP[top_of(src)]
    if src.startswith("Platform/") or not dst.startswith("Core/"):
        return False
    a, b = core_rank(src), core_rank(dst)
    return a is not None and b is not None and b <= a


def resolve(root, including, name):
    """The repository path a quoted include names, or None: beside the
    including file, from the repository, or through the plug-in's include
    path of the host stand-in."""
    here = os.path.dirname(including)
    for candidate in (os.path.join(here, name), name, os.path.join("Platform/host", name)):
        path = os.path.normpath(candidate)
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path.replace(os.sep, "/")
    return None


def check_file(root, path):
    """The offending includes of one file, as printable lines."""
    problems = []
    src = folder_of(path)
    if src is None:
        return problems
    if src.startswith("Core/") and core_rank(src) is None:
        return [f"{path}:1: {src} has no place in the layers (scripts/check_layers.py)"]
    if top_of(src) == "C4D" and src not in PLUGIN_ORDER:
        return [f"{path}:1: {src} is no folder of the plug-in's order (scripts/check_layers.py)"]
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}: "
        m = QUOTED.match(line)
        if m:
            name = m.group(1)
            target = resolve(root, path, name)
            if target is None and name in GENERATED:
                continue
            if target is None:
                problems.append(where + f'"{name}" names no file of the repository')
                continue
            dst = folder_of(target)
            if dst is None:
                continue
            if dst in SEAMS and src.startswith("Core/"):
                if path not in SEAMS[dst]:
                    problems.append(where + f"includes {target}: {dst} is reached only through "
                                    + ", ".join(sorted(SEAMS[dst])))
                continue
            if not may_include(src, dst):
                what = f'the host header "{name}"' if dst == "Platform/host" else target
                problems.append(where + f"includes {what}: {src} may not include {dst}")
            continue
        m = ANGLED.match(line)
        if m:
            name = m.group(1)
            first = name.split("/")[0]
            key = first if first in TOOLKITS else name if name in TOOLKITS else None
            if key and not any(src == f or src.startswith(f + "/") for f in TOOLKITS[key]):
                problems.append(where + f"includes <{name}>: the toolkit belongs to "
                                + ", ".join(TOOLKITS[key]))
    return problems


def sources(root):
    for top in CHECKED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = list(sources(root))
    problems = [p for path in files for p in check_file(root, path)]
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers in {len(files)} files")
        return 1
    print(f"{len(files)} files follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
