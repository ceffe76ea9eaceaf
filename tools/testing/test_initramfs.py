#!/usr/bin/python3
"""Round trips of initramfs.py archives through GNU cpio (Debian's cpio)."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import initramfs  # noqa: E402

CPIO = shutil.which("cpio")
IS_ROOT = os.geteuid() == 0


def walk_newc(archive: bytes):
    """(name, mode, size, rdev) per member, checking the alignment rules."""
    members, off = [], 0
    while True:
        head = archive[off:off + 110]
        assert head[:6] == b"070701", f"bad magic at {off}"
        f = [int(head[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        namesize, size = f[11], f[6]
        name = archive[off + 110:off + 110 + namesize - 1].decode()
        assert archive[off + 110 + namesize - 1] == 0, "name not NUL terminated"
        data = (off + 110 + namesize + 3) & ~3
        assert archive[off + 110 + namesize:data] == b"\0" * (data - off - 110 - namesize)
        off = (data + size + 3) & ~3
        if name == "TRAILER!!!":
            assert off == len(archive), "bytes after the trailer"
            return members
        members.append((name, f[1], size, (f[9], f[10]), archive[data:data + size]))


def cpio(args, archive: bytes, cwd=None) -> str:
    out = subprocess.run([CPIO, "--quiet"] + args, input=archive, cwd=cwd,
                         capture_output=True, check=True)
    return out.stdout.decode()


@unittest.skipIf(CPIO is None, "cpio is not installed (Debian package cpio)")
class RoundTripTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def make_tree(self) -> Path:
        src = self.tmp / "src"
        # File sizes 0..5 and names of several lengths exercise every padding case.
        for size in range(6):
            p = src / ("d" * (size % 3 + 1)) / f"f{'x' * size}"
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(bytes(range(size)))
        (src / "init").write_bytes(b"#!/bin/sh\necho hi\n")
        (src / "init").chmod(0o755)
        (src / "etc").mkdir()
        (src / "etc" / "secret").write_text("s")
        (src / "etc" / "secret").chmod(0o600)
        (src / "bin").mkdir()
        os.symlink("../init", src / "bin" / "sh")
        os.symlink("/nonexistent/target", src / "dangling")
        (src / "empty").mkdir()
        return src

    def test_directory_round_trip(self):
        src = self.make_tree()
        archive = initramfs.build(initramfs.entries_from_dir(src))
        walk_newc(archive)
        out = self.tmp / "out"
        out.mkdir()
        cpio(["-idm", "--no-absolute-filenames"], archive, cwd=out)
        for path in sorted(src.rglob("*")):
            rel = path.relative_to(src)
            got = out / rel
            with self.subTest(str(rel)):
                a, b = os.lstat(path), os.lstat(got)
                self.assertEqual(stat.S_IFMT(a.st_mode), stat.S_IFMT(b.st_mode))
                self.assertEqual(stat.S_IMODE(a.st_mode), stat.S_IMODE(b.st_mode))
                if stat.S_ISLNK(a.st_mode):
                    self.assertEqual(os.readlink(path), os.readlink(got))
                elif stat.S_ISREG(a.st_mode):
                    self.assertEqual(path.read_bytes(), got.read_bytes())
        listed = cpio(["-it"], archive).split()
        self.assertEqual(sorted(listed), sorted(str(p.relative_to(src)) for p in src.rglob("*")))
        # Directories come before what is in them.
        self.assertLess(listed.index("etc"), listed.index("etc/secret"))

    def test_entry_list_with_nodes_and_implied_parents(self):
        items = [
            ("/init", stat.S_IFREG | 0o755, b"\x7fELF"),
            ("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)),
            ("dev/sda", stat.S_IFBLK | 0o660, b"", (8, 0)),
            ("dev/fifo", stat.S_IFIFO | 0o644, b""),
            ("./sbin/init", stat.S_IFLNK | 0o777, "/init"),
        ]
        archive = initramfs.build(items)
        members = {m[0]: m for m in walk_newc(archive)}
        self.assertEqual(list(members)[:1], ["dev"])
        self.assertTrue(stat.S_ISDIR(members["sbin"][1]))
        self.assertEqual(members["dev/console"][3], (5, 1))
        self.assertEqual(members["sbin/init"][4], b"/init")
        listing = cpio(["-itv"], archive)
        console = next(l for l in listing.splitlines() if l.endswith("dev/console"))
        self.assertTrue(console.startswith("crw-------"), console)
        self.assertRegex(console, r"\b5,\s*1\b")
        if IS_ROOT:
            out = self.tmp / "out"
            out.mkdir()
            cpio(["-idm", "--no-absolute-filenames"], archive, cwd=out)
            st = os.lstat(out / "dev" / "sda")
            self.assertTrue(stat.S_ISBLK(st.st_mode))
            self.assertEqual((os.major(st.st_rdev), os.minor(st.st_rdev)), (8, 0))

    def test_cli(self):
        src = self.make_tree()
        out = self.tmp / "rd.cpio"
        tool = Path(__file__).resolve().parent / "initramfs.py"
        subprocess.run([sys.executable, str(tool), "-o", str(out), str(src),
                        "--node", "dev/console:c:5:1:600"], check=True)
        listed = cpio(["-it"], out.read_bytes()).split()
        self.assertIn("dev/console", listed)
        self.assertIn("bin/sh", listed)


class RejectTest(unittest.TestCase):
    def test_bad_entries(self):
        cases = [
            ("escapes the root", [("../etc/passwd", stat.S_IFREG | 0o644, b"x")]),
            ("escapes in the middle", [("a/../../b", stat.S_IFREG | 0o644, b"x")]),
            ("duplicate", [("a", stat.S_IFREG | 0o644, b""), ("/a", stat.S_IFREG | 0o644, b"")]),
            ("no type bits", [("a", 0o644, b"")]),
            ("symlink without target", [("a", stat.S_IFLNK | 0o777, b"")]),
            ("data on a directory", [("a", stat.S_IFDIR | 0o755, b"x")]),
            ("parent is a file", [("a", stat.S_IFREG | 0o644, b""), ("a/b", stat.S_IFREG | 0o644, b"")]),
            ("empty name", [("/", stat.S_IFDIR | 0o755, b"")]),
        ]
        for name, items in cases:
            with self.subTest(name), self.assertRaises(ValueError):
                initramfs.build(items)

    def test_empty_archive_is_just_the_trailer(self):
        self.assertEqual(walk_newc(initramfs.build([])), [])


if __name__ == "__main__":
    unittest.main()
