#!/usr/bin/python3
"""List the in-kernel test suites linked into a test image, and turn them
into CTest tests, one QEMU boot per suite.

The list is read from the ELF of the test image itself (build/vmvatok-test):
the table of suite pointers between `__start_ktest_suites` and
`__stop_ktest_suites`, each suite a (name, cases) pair and each case array a
run (function, name) list ending with a null function.  Reading what was
linked, rather than the sources, means a new `*_ktest.cpp` becomes its own
test the next time the image is built, with nothing to register.

  ktest_suites.py build/vmvatok-test                 suites and case counts
  ktest_suites.py build/vmvatok-test --cases         every suite.case
  ktest_suites.py build/vmvatok-test --ctest FILE --image IMG --vqemu PY ...
                                                     the CTest script

Standard library only, like the rest of the harness.
"""

import argparse
import struct
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

sys.dont_write_bytecode = True

SHT_NOBITS = 8
SHT_SYMTAB = 2
SHF_ALLOC = 0x2

# A suite: { const char *name; const struct ktest_case *cases; }
# A case:  { void (*run_case)(struct ktest *); const char *name; }
POINTER = 8


class ElfError(Exception):
    pass


@dataclass
class Suite:
    name: str
    cases: List[str] = field(default_factory=list)


class Elf64:
    """Just enough of a little-endian ELF64 file: loaded sections and symbols."""

    def __init__(self, data: bytes):
        if len(data) < 64 or data[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        if data[4] != 2 or data[5] != 1:
            raise ElfError("not a little-endian 64-bit ELF file")
        self.data = data
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
        if shoff == 0 or shentsize < 64 or shoff + shnum * shentsize > len(data):
            raise ElfError("no usable section headers")
        self.sections = []
        for i in range(shnum):
            (name, stype, flags, addr, offset, size, link, _info, _align,
             entsize) = struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
            self.sections.append((name, stype, flags, addr, offset, size, link, entsize))

    def _bytes(self, offset: int, size: int) -> bytes:
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise ElfError(f"read past the end of the file at offset {offset:#x}")
        return self.data[offset:offset + size]

    def symbols(self) -> Dict[str, int]:
        out: Dict[str, int] = {}
        for _name, stype, _flags, _addr, offset, size, link, entsize in self.sections:
            if stype != SHT_SYMTAB or entsize < 24:
                continue
            strtab = self.sections[link]
            table = self._bytes(offset, size)
            names = self._bytes(strtab[4], strtab[5])
            for pos in range(0, size - entsize + 1, entsize):
                st_name, = struct.unpack_from("<I", table, pos)
                st_value, = struct.unpack_from("<Q", table, pos + 8)
                end = names.find(b"\0", st_name)
                if st_name and end > st_name:
                    out.setdefault(names[st_name:end].decode("utf-8", "replace"), st_value)
        return out

    def read(self, vaddr: int, size: int) -> bytes:
        """`size` bytes of the loaded image at virtual address `vaddr`."""
        for _name, stype, flags, addr, offset, sec_size, _link, _entsize in self.sections:
            if (flags & SHF_ALLOC) and stype != SHT_NOBITS and addr <= vaddr and vaddr + size <= addr + sec_size:
                return self._bytes(offset + vaddr - addr, size)
        raise ElfError(f"address {vaddr:#x} is not in a loaded section")

    def pointer(self, vaddr: int) -> int:
        return struct.unpack("<Q", self.read(vaddr, POINTER))[0]

    def string(self, vaddr: int, limit: int = 256) -> str:
        out = bytearray()
        while len(out) < limit:
            b = self.read(vaddr + len(out), 1)
            if b == b"\0":
                return out.decode("utf-8", "replace")
            out += b
        raise ElfError(f"string at {vaddr:#x} is not terminated")


def read_suites(path) -> List[Suite]:
    """The suites of a test image in link order (the order the image runs them)."""
    elf = Elf64(Path(path).read_bytes())
    syms = elf.symbols()
    try:
        start, stop = syms["__start_ktest_suites"], syms["__stop_ktest_suites"]
    except KeyError:
        raise ElfError(f"{path}: no suite table (__start_ktest_suites): not a test image?")
    if stop < start or (stop - start) % POINTER:
        raise ElfError(f"{path}: malformed suite table")
    suites = []
    for slot in range(start, stop, POINTER):
        desc = elf.pointer(slot)
        suite = Suite(elf.string(elf.pointer(desc)))
        case = elf.pointer(desc + POINTER)
        while elf.pointer(case):
            suite.cases.append(elf.string(elf.pointer(case + POINTER)))
            case += 2 * POINTER
        suites.append(suite)
    return suites


# --------------------------------------------------------------------------
# CTest script

def _cmake_quote(text) -> str:
    """A CMake bracket argument: no escapes are interpreted inside."""
    text = str(text)
    level = 0
    while f"]{'=' * level}]" in text:
        level += 1
    eq = "=" * level
    return f"[{eq}[{text}]{eq}]"


def ctest_script(suites: Sequence[Suite], *, python: str, vqemu: str, image: str,
                 log_dir: str, timeout: Optional[float], ctest_timeout: float,
                 reserved: Sequence[str] = ()) -> Tuple[str, List[str]]:
    """The tests for CTest to include, and the problems that kept a suite out.

    Every suite is one test `ktest.<suite>`, booted with `ktest.filter=<suite>`
    and its serial log in `<log_dir>/ktest.<suite>.log`; it is also the setup
    of a fixture of the same name, so checks that read that log can follow it.
    A suite without cases gets no boot (an empty selection fails a run); two
    suites of one name share theirs, as the filter selects both."""
    lines = ["# Generated from the test image's suite table by tools/testing/ktest_suites.py.",
             "# Do not edit: rebuilt with the test image."]
    problems = []
    seen = set()
    for suite in suites:
        test = f"ktest.{suite.name}"
        if suite.name in seen:
            continue
        if test in reserved:
            problems.append(f"suite {suite.name!r} would take the name of the test {test}: rename the suite")
            continue
        if not any(s.cases for s in suites if s.name == suite.name):
            continue
        seen.add(suite.name)
        argv = [python, vqemu, "ktest", "--image", image, "--filter", suite.name,
                "--log", f"{log_dir}/{test}.log"]
        if timeout is not None:
            argv += ["--timeout", f"{timeout:g}"]
        lines.append(f"add_test({_cmake_quote(test)} " + " ".join(_cmake_quote(a) for a in argv) + ")")
        lines.append(f"set_tests_properties({_cmake_quote(test)} PROPERTIES"
                     f" TIMEOUT {ctest_timeout:g}"
                     f" LABELS {_cmake_quote('ktest;qemu')}"
                     f" FIXTURES_SETUP {_cmake_quote(test)}"
                     f" ENVIRONMENT {_cmake_quote('PYTHONDONTWRITEBYTECODE=1')})")
    return "\n".join(lines) + "\n", problems


def write_if_changed(path: Path, text: str) -> None:
    if path.exists() and path.read_text() == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text)
    tmp.replace(path)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("elf", type=Path, help="the test image's ELF (build/vmvatok-test)")
    parser.add_argument("--cases", action="store_true", help="list every suite.case")
    parser.add_argument("--ctest", type=Path, help="write the CTest script here")
    parser.add_argument("--image", help="bzImage the tests boot")
    parser.add_argument("--vqemu", help="path of vqemu.py")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--log-dir", help="directory of the serial logs")
    parser.add_argument("--timeout", type=float, help="each boot's limit in KVM seconds (vqemu's default if unset)")
    parser.add_argument("--ctest-timeout", type=float, default=1800, help="CTest's safety net per test")
    parser.add_argument("--reserved", action="append", default=[],
                        help="test names a suite must not take (repeatable)")
    args = parser.parse_args(argv)

    try:
        suites = read_suites(args.elf)
    except (OSError, ElfError) as e:
        print(f"ktest_suites: {e}", file=sys.stderr)
        return 1

    if args.ctest is None:
        for s in suites:
            if args.cases:
                for c in s.cases:
                    print(f"{s.name}.{c}")
            else:
                print(f"{s.name} ({len(s.cases)} cases)")
        return 0

    missing = [opt for opt in ("image", "vqemu", "log_dir") if getattr(args, opt) is None]
    if missing:
        parser.error("--ctest needs " + ", ".join("--" + m.replace("_", "-") for m in missing))
    text, problems = ctest_script(suites, python=args.python, vqemu=args.vqemu, image=args.image,
                                  log_dir=args.log_dir, timeout=args.timeout,
                                  ctest_timeout=args.ctest_timeout, reserved=args.reserved)
    for p in problems:
        print(f"ktest_suites: {args.elf}: {p}", file=sys.stderr)
    if problems:
        return 1
    write_if_changed(args.ctest, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
