#!/usr/bin/env python3
"""Check a bzImage the way a 64-bit loader probes it before loading.

Exit status 0 when a loader would take the image; otherwise 1, with the
loader's own message on standard error. Usable as a module: probe(data)
returns None or that message.
"""
import struct
import sys

PREFIX = "kexec-bzImage64: "

LOADED_HIGH = 1 << 0
XLF_KERNEL_64 = 1 << 0
XLF_CAN_BE_LOADED_ABOVE_4G = 1 << 1


def u8(data, off):
    return data[off]


def u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def probe(data):
    """The probe checks, in the loader's order; None when all pass."""
    if len(data) < 1024:
        return "File is too short to be a bzImage"
    if data[0x202:0x206] != b"HdrS":
        return "Not a bzImage"
    if u16(data, 0x1FE) != 0xAA55:
        return "No x86 boot sector present"
    if u16(data, 0x206) < 0x020C:
        return "Must be at least protocol version 2.12"
    if not u8(data, 0x211) & LOADED_HIGH:
        return "zImage not a bzImage"
    if not u16(data, 0x236) & XLF_KERNEL_64:
        return "Not a bzImage64. XLF_KERNEL_64 is not set."
    if not u16(data, 0x236) & XLF_CAN_BE_LOADED_ABOVE_4G:
        return "XLF_CAN_BE_LOADED_ABOVE_4G is not set."
    return None


def check_load(data):
    """What the loader's load step checks before copying: the whole
    real-mode part must be present (0 setup sectors means 4)."""
    setup_sects = u8(data, 0x1F1) or 4
    if len(data) < (setup_sects + 1) * 512:
        return "bzImage truncated"
    return None


def describe(data):
    setup_sects = u8(data, 0x1F1) or 4
    version = u16(data, 0x206)
    return (f"protocol {version >> 8}.{version & 0xff:02d}, setup_sects {setup_sects}, "
            f"kernel_alignment {u32(data, 0x230):#x}, cmdline_size {u32(data, 0x238)}, "
            f"init_size {u32(data, 0x260):#x}, "
            f"protected-mode part {len(data) - (setup_sects + 1) * 512} bytes")


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} IMAGE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"{argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    error = probe(data) or check_load(data)
    if error:
        print(PREFIX + error, file=sys.stderr)
        return 1
    print(f"{argv[1]}: bzImage, {describe(data)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
