#!/usr/bin/python3
"""Build initramfs images: cpio "newc" archives (magic "070701").

Entries come from a directory tree or from a list of (path, mode, data)
tuples, where `mode` holds the file type bits (stat.S_IFREG, S_IFDIR,
S_IFLNK, S_IFCHR, S_IFBLK, S_IFIFO) and the permissions; a symlink's data
is its target, and a device node takes a fourth item (major, minor).

Archives are reproducible: owner root, mtime 0 (unless given), inode
numbers in archive order.  Parent directories are added when missing and
come before their contents.

  initramfs.py -o out.cpio DIR [--node dev/console:c:5:1:600]...
"""

import argparse
import os
import stat
import sys
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from typing import Iterable, List, Tuple, Union

MAGIC = b"070701"
TRAILER = "TRAILER!!!"
HEADER_SIZE = 110
MAX_FIELD = 0xFFFFFFFF


@dataclass
class Entry:
    path: str                   # relative, "/" separated, no "." or ".." parts
    mode: int                   # type bits | permissions
    data: bytes = b""           # file contents, or a symlink's target
    rdev: Tuple[int, int] = (0, 0)
    uid: int = 0
    gid: int = 0
    mtime: int = 0


EntryLike = Union[Entry, tuple]


def normalize_path(path: str) -> str:
    """Archive name for `path`; rejects names that would escape the root."""
    parts = [p for p in PurePosixPath(str(path)).parts if p not in ("/", ".", "")]
    if not parts:
        raise ValueError(f"empty archive path {path!r}")
    if ".." in parts:
        raise ValueError(f"archive path {path!r} contains '..'")
    return "/".join(parts)


def to_entry(item: EntryLike) -> Entry:
    if isinstance(item, Entry):
        e = item
    else:
        if not 3 <= len(item) <= 4:
            raise ValueError(f"entry must be (path, mode, data[, (major, minor)]): {item!r}")
        path, mode, data = item[:3]
        rdev = tuple(item[3]) if len(item) == 4 else (0, 0)
        if isinstance(data, str):
            data = data.encode()
        e = Entry(path=path, mode=mode, data=bytes(data or b""), rdev=rdev)
    e = Entry(**{**e.__dict__, "path": normalize_path(e.path)})
    kind = stat.S_IFMT(e.mode)
    if kind not in (stat.S_IFREG, stat.S_IFDIR, stat.S_IFLNK, stat.S_IFCHR,
                    stat.S_IFBLK, stat.S_IFIFO, stat.S_IFSOCK):
        raise ValueError(f"{e.path}: mode {e.mode:o} has no file type bits")
    if kind not in (stat.S_IFREG, stat.S_IFLNK) and e.data:
        raise ValueError(f"{e.path}: only regular files and symlinks carry data")
    if kind == stat.S_IFLNK and not e.data:
        raise ValueError(f"{e.path}: symlink without a target")
    return e


def _header(ino: int, e: Entry, name: bytes, nlink: int) -> bytes:
    fields = (ino, e.mode, e.uid, e.gid, nlink, e.mtime, len(e.data),
              0, 0, e.rdev[0], e.rdev[1], len(name) + 1, 0)
    for value in fields:
        if not 0 <= value <= MAX_FIELD:
            raise ValueError(f"{name!r}: header field {value} does not fit in 32 bits")
    return MAGIC + b"".join(b"%08X" % v for v in fields)


def _pad4(length: int) -> bytes:
    return b"\0" * (-length % 4)


def build(items: Iterable[EntryLike]) -> bytes:
    """The archive bytes.  Each header plus its NUL-terminated name, and
    each file body, is padded to a multiple of four bytes."""
    entries = {}
    for item in items:
        e = to_entry(item)
        if e.path in entries:
            raise ValueError(f"duplicate archive path {e.path!r}")
        entries[e.path] = e
    for path in list(entries):
        parent = PurePosixPath(path).parent
        while str(parent) != ".":
            key = str(parent)
            if key not in entries:
                entries[key] = Entry(path=key, mode=stat.S_IFDIR | 0o755)
            elif not stat.S_ISDIR(entries[key].mode):
                raise ValueError(f"{path}: parent {key} is not a directory")
            parent = parent.parent
    # A directory must exist before anything is unpacked into it.
    order = sorted(entries, key=lambda p: p.split("/"))
    out = bytearray()
    for ino, path in enumerate(order, start=1):
        e = entries[path]
        name = path.encode()
        nlink = 2 if stat.S_ISDIR(e.mode) else 1
        head = _header(ino, e, name, nlink) + name + b"\0"
        out += head + _pad4(len(head))
        out += e.data + _pad4(len(e.data))
    trailer = TRAILER.encode()
    head = _header(0, Entry(path=TRAILER, mode=0), trailer, 1) + trailer + b"\0"
    out += head + _pad4(len(head))
    return bytes(out)


def entries_from_dir(root) -> List[Entry]:
    """Entries for everything under `root` (not `root` itself).  Symlinks are
    stored as links, never followed; owners are recorded as root."""
    root = Path(root)
    if not root.is_dir():
        raise ValueError(f"{root} is not a directory")
    result = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames) + sorted(filenames):
            full = Path(dirpath) / name
            rel = full.relative_to(root).as_posix()
            st = os.lstat(full)
            mode = st.st_mode
            data = b""
            rdev = (0, 0)
            if stat.S_ISREG(mode):
                data = full.read_bytes()
            elif stat.S_ISLNK(mode):
                data = os.fsencode(os.readlink(full))
            elif stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
                rdev = (os.major(st.st_rdev), os.minor(st.st_rdev))
            result.append(Entry(path=rel, mode=mode, data=data, rdev=rdev))
    return result


def write_archive(items: Iterable[EntryLike], out) -> Path:
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(build(items))
    return out


def parse_node(spec: str) -> Entry:
    """PATH:c|b:MAJOR:MINOR[:OCTAL-MODE], e.g. dev/console:c:5:1:600."""
    parts = spec.split(":")
    if len(parts) not in (4, 5) or parts[1] not in ("c", "b"):
        raise argparse.ArgumentTypeError(f"bad node {spec!r}: want PATH:c|b:MAJOR:MINOR[:MODE]")
    try:
        major, minor = int(parts[2]), int(parts[3])
        perm = int(parts[4], 8) if len(parts) == 5 else 0o600
    except ValueError:
        raise argparse.ArgumentTypeError(f"bad number in node {spec!r}")
    kind = stat.S_IFCHR if parts[1] == "c" else stat.S_IFBLK
    return Entry(path=parts[0], mode=kind | (perm & 0o7777), rdev=(major, minor))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="initramfs.py", description="Build a cpio newc initramfs.")
    parser.add_argument("-o", "--output", required=True, type=Path, help="archive to write")
    parser.add_argument("source", nargs="?", type=Path, help="directory to pack")
    parser.add_argument("--node", action="append", type=parse_node, default=[],
                        help="add a device node PATH:c|b:MAJOR:MINOR[:MODE] (no root needed)")
    args = parser.parse_args(argv)
    items = entries_from_dir(args.source) if args.source else []
    items += args.node
    try:
        write_archive(items, args.output)
    except ValueError as err:
        print(f"initramfs: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
