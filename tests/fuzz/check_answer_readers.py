#!/usr/bin/env python3
"""Every answer type of the device commands has a reader in the fuzz entry.

The answer types are found in the headers of the library (src/**/*.h): every
struct that declares its own readFields(ByteStream&) and derives, directly or
through other structs, from BaseResponse. A base counts by its name, whether
written bare or with its namespace (::tavrix::BaseResponse). A reader of its
own is one declared in the struct's body itself, not in a struct nested in it
nor brought in from a base by `using`: a struct that only inherits its reader
reads nothing of its own and is not asked for. The fuzz entry
(tests/fuzz/fuzz_answer_readers.cpp) names the answer type of each of its
readers as reads<Answer>(...); the compiler checks that the member it calls
returns that type. This check fails on an answer type that no reader names.

    check_answer_readers.py [SOURCE_DIR]
"""

import pathlib
import re
import sys

STRUCT = re.compile(r"\bstruct\s+(\w+)\s*(?::\s*([^{;]*))?\{")
OWN_READER = re.compile(r"\bvoid\s+readFields\s*\(\s*(?:::\s*)?(?:\w+\s*::\s*)*ByteStream\s*&")
READER = re.compile(r"\breads<\s*(\w+)\s*>")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def body_end(text, open_brace):
    """The index of the brace that closes the one at `open_brace`."""
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def own_level(body):
    """The text of a brace-enclosed `body` outside the braces nested in it:
    the struct's own declarations without nested structs or function bodies."""
    depth = 0
    kept = []
    for c in body:
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 1:
            kept.append(c)
    return "".join(kept)


def structs_of(source_dir):
    """Every struct of the headers: name -> (base names, declares readFields)."""
    found = {}
    for header in sorted((source_dir / "src").rglob("*.h")):
        text = COMMENT.sub("", header.read_text(encoding="utf-8"))
        for m in STRUCT.finditer(text):
            body = text[m.end() - 1 : body_end(text, m.end() - 1)]
            bases = [b.split()[-1].split("::")[-1] for b in (m.group(2) or "").split(",") if b.strip()]
            found[m.group(1)] = (bases, OWN_READER.search(own_level(body)) is not None)
    return found


def answer_types(structs):
    def is_answer(name, seen=()):
        if name == "BaseResponse":
            return True
        if name not in structs or name in seen:
            return False
        return any(is_answer(base, seen + (name,)) for base in structs[name][0])

    return sorted(name for name, (_, own) in structs.items() if own and is_answer(name))


def main():
    source_dir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
    answers = answer_types(structs_of(source_dir))
    entry = source_dir / "tests" / "fuzz" / "fuzz_answer_readers.cpp"
    named = set(READER.findall(COMMENT.sub("", entry.read_text(encoding="utf-8"))))
    # The parser found the answers it must: a broken one would pass everything.
    if "BaseResponse" not in answers or "ReadShortStatusCommandFields" not in answers:
        print("no answer types found under", source_dir / "src")
        return 1
    missing = [name for name in answers if name not in named]
    for name in missing:
        print(f"answer type {name} has no reader in {entry.name}: add reads<{name}>(...)")
    print(f"{len(answers)} answer types, {len(answers) - len(missing)} with a reader")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
