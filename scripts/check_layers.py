#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a higher layer.

The layers, lowest first. A file may include headers of its own layer and of
the layers below it; the top layers (capi, jsonrpc, dapi) sit side by side and
do not include one another.
"""
import pathlib
import re
import sys

LAYERS = {
    "foundations": 0,
    "wire": 1,
    "link": 2,
    "commands": 3,
    "device": 4,
    "core": 5,
    "operations": 6,
    "api": 7,
    "capi": 8,
    "jsonrpc": 8,
    "dapi": 8,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c", ".inc") or not path.is_file():
            continue
        layer = path.relative_to(root).parts[0]
        if layer not in LAYERS:
            faults.append(f"{path.relative_to(root.parent)}: directory {layer!r} has no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target not in LAYERS:
                continue  # a generated or public header
            if target != layer and LAYERS[target] >= LAYERS[layer]:
                faults.append(f"{path.relative_to(root.parent)}:{number}: {layer} includes {target} ({line.strip()})")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
