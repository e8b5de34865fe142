#!/usr/bin/env python3
"""check_answer_readers.py over small trees of its own.

Each case writes a tree of one header and one fuzz entry into a temporary
directory and runs the check on it: a tree whose entry names every answer
type passes; an entry that names a reader only inside a comment lacks it,
and the check fails naming that type. An answer type whose base is written
with its namespace is checked as one with the bare base; a type that only
inherits its reader (none declared in its own body) is not demanded, one
that declares its own is.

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


def header_with(extra):
    """HEADER and, after it, the answer types `extra` in the library's namespace."""
    return f"{HEADER}namespace tavrix {{\n{extra}}}  // namespace tavrix\n"


class CheckAnswerReaders(unittest.TestCase):
    def run_check(self, entry_text, header=HEADER):
        """Runs the check on a tree of `header` and the given entry; (exit code, output)."""
        with tempfile.TemporaryDirectory(prefix="tavrix_readers_") as root:
            tree = pathlib.Path(root)
            (tree / "src").mkdir()
            (tree / "src" / "x.h").write_text(header, encoding="utf-8")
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

    def test_a_base_written_with_its_namespace_is_checked(self):
        bases = {
            "public and from the global namespace": "public ::tavrix::BaseResponse",
            "public and from the library's": "public tavrix::BaseResponse",
            "from the global namespace": "::tavrix::BaseResponse",
            "spaced around the colons": "public tavrix :: BaseResponse",
            "an answer type between": "public ::tavrix::GetFNFreeMemoryCommandFields",
        }
        for what, base in bases.items():
            with self.subTest(what):
                header = header_with(f"struct QualifiedBaseFields : {base} {{\n"
                                     "    unsigned extra = 0;\n"
                                     "    void readFields(ByteStream& s);\n"
                                     "};\n")
                code, output = self.run_check(entry(READERS.values()), header)
                self.assertNotEqual(code, 0, output)
                self.assertIn("answer type QualifiedBaseFields has no reader", output)
                self.assertIn("4 answer types, 3 with a reader", output)
                named = list(READERS.values()) + ["reads<QualifiedBaseFields>([](P& p) { return p.qualified(); }),"]
                code, output = self.run_check(entry(named), header)
                self.assertEqual(code, 0, output)
                self.assertIn("4 answer types, 4 with a reader", output)

    def test_only_a_reader_of_its_own_makes_a_derived_type_checked(self):
        # None of these declares readFields in its own body: its reader is
        # its base's, so the fuzz entry need not name it.
        inheriting = {
            "no reader at all": "",
            "the base's reader brought in by name": "    using GetFNFreeMemoryCommandFields::readFields;\n",
            "a reader of a member type only": "    struct Entry {\n"
                                              "        unsigned value = 0;\n"
                                              "        void readFields(ByteStream& s);\n"
                                              "    };\n"
                                              "    Entry entry;\n",
        }
        for what, body in inheriting.items():
            with self.subTest(what):
                header = header_with("struct InheritingFields : public GetFNFreeMemoryCommandFields {\n"
                                     f"    unsigned extra = 0;\n{body}}};\n")
                code, output = self.run_check(entry(READERS.values()), header)
                self.assertEqual(code, 0, output)
                self.assertNotIn("InheritingFields", output)
                self.assertIn("3 answer types, 3 with a reader", output)
        # Each of these declares its own: left out of the entry, it fails.
        own = {
            "its stream named bare": "void readFields(ByteStream& s);",
            "its stream named with the namespace": "void readFields(tavrix::ByteStream& s);",
            "its stream named from the global namespace": "void readFields(::tavrix::ByteStream& s);",
            "defined in the body": "void readFields(ByteStream& s) { s.skip(1); }",
        }
        for what, reader in own.items():
            with self.subTest(what):
                header = header_with("struct OwnReaderFields : GetFNFreeMemoryCommandFields {\n"
                                     f"    unsigned extra = 0;\n    {reader}\n}};\n")
                code, output = self.run_check(entry(READERS.values()), header)
                self.assertNotEqual(code, 0, output)
                self.assertIn("answer type OwnReaderFields has no reader", output)
                self.assertIn("4 answer types, 3 with a reader", output)

if __name__ == "__main__":
    unittest.main()
