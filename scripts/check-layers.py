#!/usr/bin/env python3
"""Checks that every #include "..." in src/ points to its own layer or below.

    scripts/check-layers.py [SOURCE_ROOT]

The layers and what each stands on are listed below, lowest first; a layer may
include its own headers and those of every layer it stands on, directly or
through another. A directory belongs to the deepest layer listed above it
(modules/hid is part of modules). An include that names no file of src/ (a
system header, the generated bus glue) is not the check's business. The build
enforces the same order: each layer is a library of its own that sees only the
headers of the layers it links (src/COSAPI/CMakeLists.txt).

Exits 0 when every include points down, 1 with one line per upward include.
"""
import os
import re
import sys

# layer directory (relative to src/) -> the layers it stands on
LAYERS = {
    "algorithm": [],
    "COSAPI/DeviceIo/CommUtility": [],
    "COSAPI/DeviceIo": ["COSAPI/DeviceIo/CommUtility"],
    "COSAPI/transport": ["COSAPI/DeviceIo"],
    "COSAPI/api": ["COSAPI/transport"],
    "COSAPI/modules": ["COSAPI/api"],
    "COSAPI/fingerprint": ["COSAPI/modules", "algorithm"],
    "COSAPI/devices": ["COSAPI/modules"],
    "COSAPI/skf": ["COSAPI/api"],
    "COSAPI/skf_bindings": ["COSAPI/skf", "COSAPI/devices"],
    "COSAPI/cores": ["COSAPI/fingerprint", "COSAPI/devices", "COSAPI/skf_bindings"],
    "COSAPI/front": ["COSAPI/cores"],
    "interface": [],
    "server/devices": ["COSAPI/front"],
    "server": ["server/devices", "interface"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def below(layer):
    """The layers a layer may include from: itself and all it stands on."""
    seen, todo = set(), [layer]
    while todo:
        cur = todo.pop()
        if cur not in seen:
            seen.add(cur)
            todo.extend(LAYERS[cur])
    return seen


def layer_of(path):
    """The deepest listed layer containing path (relative to src/)."""
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    files, by_name = [], {}
    for dirpath, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                rel = os.path.relpath(os.path.join(dirpath, name), src)
                files.append(rel)
                by_name.setdefault(name, []).append(rel)

    problems = []
    for rel in sorted(files):
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: in no layer (add its directory to LAYERS)")
            continue
        allowed = below(own)
        with open(os.path.join(src, rel), errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            # Where the compiler looks: beside the file, then the include
            # directories; every header name of src/ is unique, and the
            # algorithm names its headers from src/algorithm.
            target = None
            for base in (os.path.dirname(rel), "algorithm"):
                cand = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(os.path.join(src, cand)):
                    target = cand
                    break
            if target is None:
                cands = by_name.get(os.path.basename(name), [])
                if len(cands) > 1:
                    problems.append(f"{rel}: \"{name}\" names {len(cands)} files of src/")
                    continue
                target = cands[0] if cands else None
            if target is None:
                continue
            tgt_layer = layer_of(target)
            if tgt_layer not in allowed:
                problems.append(f"{rel} ({own}) includes {target} ({tgt_layer}): not its own layer or below")

    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) out of layer order")
        return 1
    print(f"{len(files)} files of src/: every include points to its own layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
