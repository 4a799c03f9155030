#!/usr/bin/python3
"""Checks that programs hold no code of the windowing toolkit, the windowing
layer, the host stand-in or the plug-in: neither a library of theirs among
the dynamic dependencies nor one of their symbols.

Usage: core_only_binary.py [--must-hold] PROGRAM...
With --must-hold the check is turned round (for a program that links the
plug-in): it passes only when every program holds both kinds of code, which
shows that the patterns still find what they look for.
"""

import re
import subprocess
import sys

LIBRARIES = re.compile(r"^lib(wx_|gtk-|gdk-)")
SYMBOLS = {
    "toolkit": re.compile(r"\bwx[A-Z]\w*|\bgtk_\w+|\bgdk_\w+|\bvlx::(PluginApp|HostMainWindow|show_message)\b"),
    "host": re.compile(r"\bGePrint\b|\bhost_stub::|\bBaseContainer\b|\bGeData\b|\bC4DFluidContainer\b|\bPluginStart\b"),
}


def needed(program):
    out = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def symbols(program):
    out = subprocess.run(["nm", "-C", program], check=True, capture_output=True, text=True).stdout
    # "<address> <type> <name>", without the address for undefined ones.
    return [m.group(1) for m in re.finditer(r"^\s*(?:[0-9a-fA-F]+\s+)?\S\s+(.+)$", out, re.M)]


def found_in(program):
    """Per kind, a few of the libraries and symbols found."""
    found = {kind: [] for kind in SYMBOLS}
    for lib in needed(program):
        if LIBRARIES.match(lib):
            found["toolkit" if lib.startswith("libwx_") else "host"].append(lib)
    for name in symbols(program):
        for kind, pattern in SYMBOLS.items():
            if pattern.search(name) and len(found[kind]) < 5:
                found[kind].append(name)
    return found


def main(argv):
    must_hold = "--must-hold" in argv
    programs = [a for a in argv[1:] if a != "--must-hold"]
    if not programs:
        print(__doc__)
        return 2
    failed = False
    for program in programs:
        found = found_in(program)
        for kind, what in found.items():
            if must_hold and not what:
                print(f"{program}: no {kind} code found")
                failed = True
            if not must_hold and what:
                print(f"{program}: holds {kind} code: " + ", ".join(what))
                failed = True
    if not failed:
        print("ok: " + ", ".join(programs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
