#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a higher layer,
or when the layer table of docs/architecture.md lists the layers in another
order than scripts/layers.txt.

The layers, lowest first, are in scripts/layers.txt (one line each; the
layers of one line sit side by side). A file may include headers of its own
layer and of the layers below it, never one of its own line's neighbours.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
TABLE_ROW = re.compile(r"^\|\s*(`[^|]*`)\s*\|")


def read_layers() -> list[list[str]]:
    """The lines of scripts/layers.txt: the names of each, lowest first."""
    rows = []
    for line in (ROOT / "scripts" / "layers.txt").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            rows.append(line.split())
    return rows


def include_faults(layers: dict[str, int]) -> list[str]:
    src = ROOT / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c", ".inc") or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in layers:
            faults.append(f"{path.relative_to(ROOT)}: directory {layer!r} has no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target not in layers:
                continue  # a generated or public header
            if target != layer and layers[target] >= layers[layer]:
                faults.append(f"{path.relative_to(ROOT)}:{number}: {layer} includes {target} ({line.strip()})")
    return faults


def table_faults(rows: list[list[str]]) -> list[str]:
    """The table rows of the "Layers" section name the layers of each line in order."""
    doc = ROOT / "docs" / "architecture.md"
    listed = []
    for line in doc.read_text(encoding="utf-8").splitlines():
        match = TABLE_ROW.match(line)
        if match:
            listed.append(re.findall(r"`([^`]+)`", match.group(1)))
    if listed != rows:
        return [f"{doc.relative_to(ROOT)}: the layer table lists {listed}, scripts/layers.txt {rows}"]
    return []


def main() -> int:
    rows = read_layers()
    layers = {name: level for level, row in enumerate(rows) for name in row}
    faults = include_faults(layers) + table_faults(rows)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
