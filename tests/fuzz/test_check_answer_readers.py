#!/usr/bin/env python3
"""check_answer_readers.py over small trees of its own.

Each case writes a tree of one header and one fuzz entry into a temporary
directory and runs the check on it: a tree whose entry names every answer
type passes; an entry that names a reader only inside a comment lacks it,
and the check fails naming that type.

    test_check_answer_readers.py [-v]
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().with_name("check_answer_readers.py")

HEADER = """\
#pragma once
// Answer types of the tree under test.
struct BaseResponse {
    int error = 0;
    void readFields(ByteStream&) {}
};
struct ReadShortStatusCommandFields : BaseResponse {
    int mode = 0;
    void readFields(ByteStream& s);
};
struct GetFNFreeMemoryCommandFields : BaseResponse {
    unsigned first = 0;
    void readFields(ByteStream& s);
};
"""

READERS = {
    "BaseResponse": "reads<BaseResponse>([](P& p) { return p.resetSettings(); }),",
    "ReadShortStatusCommandFields": "reads<ReadShortStatusCommandFields>([](P& p) { return p.readShortStatus(); }),",
    "GetFNFreeMemoryCommandFields": "reads<GetFNFreeMemoryCommandFields>([](P& p) { return p.getFNFreeMemory(); }),",
}

MISSING = "GetFNFreeMemoryCommandFields"


def entry(lines):
    """A fuzz entry whose list of readers is `lines`."""
    body = "\n".join("        " + line for line in lines)
    return f"const std::vector<Reader> kReaders = {{\n{body}\n}};\n"


class CheckAnswerReaders(unittest.TestCase):
    def run_check(self, entry_text):
        """Runs the check on a tree of HEADER and the given entry; (exit code, output)."""
        with tempfile.TemporaryDirectory(prefix="tavrix_readers_") as root:
            tree = pathlib.Path(root)
            (tree / "src").mkdir()
            (tree / "src" / "x.h").write_text(HEADER, encoding="utf-8")
            (tree / "tests" / "fuzz").mkdir(parents=True)
            (tree / "tests" / "fuzz" / "fuzz_answer_readers.cpp").write_text(entry_text, encoding="utf-8")
            done = subprocess.run(
                [sys.executable, str(CHECK), str(tree)],
                capture_output=True,
                text=True,
                timeout=120,
                check=False,
            )
        return done.returncode, done.stdout + done.stderr

    def test_every_type_named_passes(self):
        code, output = self.run_check(entry(READERS.values()))
        self.assertEqual(code, 0, output)
        self.assertIn("3 answer types, 3 with a reader", output)

    def test_a_reader_in_a_comment_is_missing(self):
        others = [line for name, line in READERS.items() if name != MISSING]
        commented = {
            "a line comment": [f"// {READERS[MISSING]}"],
            "a block comment": [f"/* {READERS[MISSING]} */"],
            "a block comment over lines": ["/*", READERS[MISSING], "*/"],
            "both comments": [f"// {READERS[MISSING]}", f"/* {READERS[MISSING]} */"],
        }
        for what, lines in commented.items():
            with self.subTest(what):
                code, output = self.run_check(entry(others + lines))
                self.assertNotEqual(code, 0, output)
                self.assertIn(f"answer type {MISSING} has no reader", output)
                self.assertIn("3 answer types, 2 with a reader", output)

    def test_a_type_without_a_reader_fails_naming_it(self):
        others = [line for name, line in READERS.items() if name != MISSING]
        code, output = self.run_check(entry(others))
        self.assertNotEqual(code, 0, output)
        self.assertIn(f"answer type {MISSING} has no reader", output)


if __name__ == "__main__":
    unittest.main()
