#!/usr/bin/python3
"""Tests of the suite lister: the suite table read from a small ELF file
built here, the CTest script made from it, and damaged files refused."""

import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import ktest_suites  # noqa: E402

BASE = 0xffffffff81000000


def image_with_suites(suites, extra_symbols=(), table_bytes=None):
    """An ELF64 file with one loaded .data section holding the suites and
    case arrays as the kernel lays them out, and a symbol table with the
    bounds of the suite table.  `suites` is [(name, [case, ...]), ...]."""
    data = bytearray()

    def put(blob: bytes) -> int:
        while len(data) % 8:
            data.append(0)
        addr = BASE + len(data)
        data.extend(blob)
        return addr

    descs = []
    for name, cases in suites:
        name_addr = put(name.encode() + b"\0")
        case_names = [put(c.encode() + b"\0") for c in cases]
        array = b"".join(struct.pack("<QQ", 0x1000 + i, a) for i, a in enumerate(case_names))
        array_addr = put(array + struct.pack("<QQ", 0, 0))
        descs.append(put(struct.pack("<QQ", name_addr, array_addr)))
    table = table_bytes if table_bytes is not None else b"".join(struct.pack("<Q", d) for d in descs)
    start = put(table)
    stop = start + len(table)

    symbols = [("__start_ktest_suites", start), ("__stop_ktest_suites", stop), *extra_symbols]
    strtab = bytearray(b"\0")
    symtab = bytearray(24)      # the null symbol
    for name, value in symbols:
        symtab += struct.pack("<IBBHQQ", len(strtab), 0, 0, 1, value, 0)
        strtab += name.encode() + b"\0"
    shstrtab = b"\0.data\0.symtab\0.strtab\0.shstrtab\0"

    blobs = [bytes(data), bytes(symtab), bytes(strtab), shstrtab]
    offsets, pos = [], 64
    for b in blobs:
        offsets.append(pos)
        pos += len(b)
    shoff = (pos + 7) & ~7
    header = bytearray(64)
    header[:6] = b"\x7fELF\x02\x01"
    struct.pack_into("<Q", header, 0x28, shoff)
    struct.pack_into("<HHH", header, 0x3a, 64, 5, 4)
    sections = [bytes(64)]
    #                      name type flags addr        offset      size            link entsize
    sections.append(struct.pack("<IIQQQQIIQQ", 1, 1, 3, BASE, offsets[0], len(blobs[0]), 0, 0, 8, 0))
    sections.append(struct.pack("<IIQQQQIIQQ", 7, 2, 0, 0, offsets[1], len(blobs[1]), 3, 1, 8, 24))
    sections.append(struct.pack("<IIQQQQIIQQ", 15, 3, 0, 0, offsets[2], len(blobs[2]), 0, 0, 1, 0))
    sections.append(struct.pack("<IIQQQQIIQQ", 23, 3, 0, 0, offsets[3], len(blobs[3]), 0, 0, 1, 0))
    out = bytes(header) + b"".join(blobs)
    out += bytes(shoff - len(out))
    return out + b"".join(sections)


class ReadSuitesTest(unittest.TestCase):
    def read(self, blob):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "vmvatok-test"
            path.write_bytes(blob)
            return ktest_suites.read_suites(path)

    def test_suites_and_cases_in_link_order(self):
        suites = self.read(image_with_suites([("head64", ["a", "b"]), ("empty", []), ("xarray", ["c"])]))
        self.assertEqual([(s.name, s.cases) for s in suites],
                         [("head64", ["a", "b"]), ("empty", []), ("xarray", ["c"])])

    def test_empty_table(self):
        self.assertEqual(self.read(image_with_suites([])), [])

    def test_damaged_files_are_refused(self):
        cases = {
            "not ELF": b"\x7fELG" + bytes(100),
            "truncated": image_with_suites([("s", ["c"])])[:80],
            "no table": image_with_suites([], extra_symbols=()).replace(b"__start_ktest_suites", b"__start_other_table_"),
            "pointer outside the image": image_with_suites([], table_bytes=struct.pack("<Q", 0x1234)),
            "table not whole pointers": image_with_suites([("s", ["c"])], table_bytes=b"\0" * 12),
        }
        for what, blob in cases.items():
            with self.subTest(what):
                with self.assertRaises(ktest_suites.ElfError):
                    self.read(blob)


class CtestScriptTest(unittest.TestCase):
    def script(self, suites, reserved=()):
        return ktest_suites.ctest_script(
            [ktest_suites.Suite(n, c) for n, c in suites], python="/usr/bin/python3",
            vqemu="/src/tools/testing/vqemu.py", image="/b/bzImage-test", log_dir="/b/logs",
            timeout=120, ctest_timeout=1800, reserved=reserved)

    def test_one_boot_per_suite_with_cases(self):
        text, problems = self.script([("bug", ["x"]), ("empty", []), ("bug", ["y"]), ("trees", ["z"])])
        self.assertEqual(problems, [])
        tests = [l.split()[0][len("add_test("):] for l in text.splitlines() if l.startswith("add_test(")]
        self.assertEqual(tests, ["[[ktest.bug]]", "[[ktest.trees]]"])
        self.assertIn("[[--filter]] [[bug]] [[--log]] [[/b/logs/ktest.bug.log]]", text)
        self.assertIn("FIXTURES_SETUP [[ktest.bug]]", text)

    def test_reserved_names_and_quoting(self):
        _, problems = self.script([("warning_log", ["x"])], reserved=["ktest.warning_log"])
        self.assertEqual(len(problems), 1)
        self.assertEqual(ktest_suites._cmake_quote("a]]b"), "[=[a]]b]=]")

    def test_script_is_valid_for_ctest(self):
        text, _ = self.script([("head64", ["a"]), ("xarray", ["b"])])
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "CTestTestfile.cmake").write_text(text)
            out = subprocess.run(["ctest", "-N"], cwd=tmp, capture_output=True, text=True, timeout=60)
        self.assertIn("ktest.head64", out.stdout)
        self.assertIn("Total Tests: 2", out.stdout)


if __name__ == "__main__":
    unittest.main()
