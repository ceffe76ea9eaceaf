#!/usr/bin/env python3
"""Build a bzImage: real-mode setup sectors, then the protected-mode part
(entry code, then the kernel image as a flat binary at the offset the entry
code's record names), with the header fields that depend on the pieces'
sizes filled in.

  mkbzimage.py build --setup setup.bin --entry entry.bin --kernel vmvatok \
                     --objcopy llvm-objcopy -o bzImage
  mkbzimage.py check-pic OBJECT...   refuse absolute relocations in code
                                     that must run at any address
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe  # noqa: E402

SECTOR = 512
SETUP_SECTS_MIN = 4          # a count of 0 means 4 to loaders: never write 0
SETUP_SIGNATURE = b"VatS"    # last word of the setup sectors
SETUP_RUN_INFO_SIZE = 8      # payload offset and memory span, before the signature
SETUP_MAX = 0x7000           # setup code, data and stack stay below 0x8000
PMD_SIZE = 0x200000
PAGE_SIZE = 0x1000

HDR_SETUP_SECTS = 0x1F1
HDR_SYSSIZE = 0x1F4
HDR_INIT_SIZE = 0x260
HDR_KERNEL_INFO_OFFSET = 0x268

BOOT_INFO_OFFSET = 0x1C0
BOOT_INFO_MAGIC = 0x6F6C6552
BOOT_INFO_PAYLOAD_OFFSET = 4
BOOT_INFO_PAYLOAD_SIZE = 8
BOOT_INFO_PAYLOAD_MEMSZ = 12
BOOT_INFO_KERNEL_INFO = 16

SHT_SYMTAB = 2
SHT_RELA = 4
# Relocations that store a link-time address: wrong once the code moves.
ABSOLUTE_RELOCS = {1: "R_X86_64_64", 10: "R_X86_64_32", 11: "R_X86_64_32S"}


class BuildError(Exception):
    pass


def align_up(x, a):
    return (x + a - 1) // a * a


class Elf64:
    """Just enough of an ELF64 little-endian reader for symbols and relocations."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2 or d[5] != 1:
            raise BuildError(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", d, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", d, 0x3A)
        self.sections = []
        for i in range(shnum):
            name, stype, _flags, _addr, off, size, link, _info, _align, entsize = \
                struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize)
            self.sections.append((stype, off, size, link, entsize))

    def symbols(self):
        out = {}
        for stype, off, size, link, entsize in self.sections:
            if stype != SHT_SYMTAB:
                continue
            stroff = self.sections[link][1]
            for i in range(size // entsize):
                st_name, _info, _other, _shndx, value, _size = \
                    struct.unpack_from("<IBBHQQ", self.data, off + i * entsize)
                end = self.data.index(b"\0", stroff + st_name)
                out[self.data[stroff + st_name:end].decode()] = value
        return out

    def relocation_types(self):
        for stype, off, size, _link, entsize in self.sections:
            if stype != SHT_RELA:
                continue
            for i in range(size // entsize):
                _offset, info, _addend = struct.unpack_from("<QQq", self.data, off + i * entsize)
                yield info & 0xFFFFFFFF


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kernel_payload(kernel, objcopy):
    """The kernel as loaded at _text, and the memory it spans up to _end."""
    syms = Elf64(kernel).symbols()
    for name in ("_text", "_end"):
        if name not in syms:
            raise BuildError(f"{kernel}: no symbol {name}")
    if "startup_64" in syms and syms["startup_64"] != syms["_text"]:
        raise BuildError(f"{kernel}: startup_64 is not the first byte (_text)")
    memsz = syms["_end"] - syms["_text"]
    with tempfile.TemporaryDirectory() as tmp:
        flat = os.path.join(tmp, "payload.bin")
        subprocess.run([objcopy, "-O", "binary", kernel, flat], check=True)
        payload = read(flat)
    if not payload:
        raise BuildError(f"{kernel}: no loadable contents")
    if len(payload) > memsz:
        raise BuildError(f"{kernel}: {len(payload)} bytes of contents exceed _end - _text = {memsz}: "
                         "something lies outside [_text, _end)")
    return payload, memsz


def build(setup_path, entry_path, kernel, objcopy):
    setup = bytearray(read(setup_path))
    entry = bytearray(read(entry_path))
    payload, memsz = kernel_payload(kernel, objcopy)

    error = probe.probe(bytes(setup) + bytes(1024))
    if error:
        raise BuildError(f"{setup_path}: {error}")
    if len(setup) > SETUP_MAX:
        raise BuildError(f"{setup_path}: {len(setup)} bytes, more than {SETUP_MAX}")
    # The setup code checks that its sectors were all loaded by finding the
    # signature its linker script put at the very end of them.
    if (len(setup) % SECTOR or len(setup) < (SETUP_SECTS_MIN + 1) * SECTOR
            or setup[-4:] != SETUP_SIGNATURE):
        raise BuildError(f"{setup_path}: must be whole sectors, at least "
                         f"{SETUP_SECTS_MIN + 1}, ending in the setup signature")
    setup_sects = len(setup) // SECTOR - 1

    magic, = struct.unpack_from("<I", entry, BOOT_INFO_OFFSET)
    if magic != BOOT_INFO_MAGIC:
        raise BuildError(f"{entry_path}: no boot_info record at {BOOT_INFO_OFFSET:#x}")
    payload_offset, = struct.unpack_from("<I", entry, BOOT_INFO_OFFSET + BOOT_INFO_PAYLOAD_OFFSET)
    kernel_info, = struct.unpack_from("<I", entry, BOOT_INFO_OFFSET + BOOT_INFO_KERNEL_INFO)
    if payload_offset < len(entry) or payload_offset % PAGE_SIZE:
        raise BuildError(f"{entry_path}: payload offset {payload_offset:#x} is not a page "
                         f"boundary after its {len(entry)} bytes")
    struct.pack_into("<II", entry, BOOT_INFO_OFFSET + BOOT_INFO_PAYLOAD_SIZE, len(payload), memsz)
    pm = bytes(entry) + bytes(payload_offset - len(entry)) + payload

    # From a 2 MiB-aligned load address the kernel runs at the first 2 MiB
    # boundary after the entry code's memory, so the loader must provide
    # that much plus the kernel's whole span, and at least the file itself.
    init_size = align_up(max(len(pm), align_up(payload_offset, PMD_SIZE) + memsz), PAGE_SIZE)
    syssize = align_up(len(pm), 16) // 16
    if init_size >= 1 << 32 or syssize >= 1 << 32:
        raise BuildError(f"{kernel}: too large for the boot protocol ({init_size:#x} bytes)")

    # The setup code checks that the kernel's run address range is RAM.
    run_info = len(setup) - 4 - SETUP_RUN_INFO_SIZE
    if any(setup[run_info:run_info + SETUP_RUN_INFO_SIZE]):
        raise BuildError(f"{setup_path}: the run-information words before the signature are not empty")
    struct.pack_into("<II", setup, run_info, payload_offset, memsz)
    setup[HDR_SETUP_SECTS] = setup_sects
    struct.pack_into("<I", setup, HDR_SYSSIZE, syssize)
    struct.pack_into("<I", setup, HDR_INIT_SIZE, init_size)
    struct.pack_into("<I", setup, HDR_KERNEL_INFO_OFFSET, kernel_info)
    image = bytes(setup) + pm

    error = probe.probe(image) or probe.check_load(image)
    if error:
        raise BuildError(f"built image fails the loader's checks: {error}")
    return image


def check_pic(objects):
    bad = []
    for path in objects:
        for rtype in Elf64(path).relocation_types():
            if rtype in ABSOLUTE_RELOCS:
                bad.append(f"{path}: {ABSOLUTE_RELOCS[rtype]}")
    if bad:
        raise BuildError("absolute relocations in position-independent boot code:\n  "
                         + "\n  ".join(sorted(set(bad))))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build")
    b.add_argument("--setup", required=True)
    b.add_argument("--entry", required=True)
    b.add_argument("--kernel", required=True)
    b.add_argument("--objcopy", default="llvm-objcopy")
    b.add_argument("-o", "--output", required=True)
    c = sub.add_parser("check-pic")
    c.add_argument("objects", nargs="+")
    args = ap.parse_args(argv[1:])
    try:
        if args.cmd == "check-pic":
            check_pic(args.objects)
            return 0
        image = build(args.setup, args.entry, args.kernel, args.objcopy)
        tmp = args.output + ".tmp"
        with open(tmp, "wb") as f:
            f.write(image)
        os.replace(tmp, args.output)
        print(f"{args.output}: {probe.describe(image)}")
        return 0
    except (BuildError, OSError, subprocess.CalledProcessError) as e:
        print(f"mkbzimage: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
