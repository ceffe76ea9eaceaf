#!/usr/bin/python3
"""The firmware memory map as the kernel prints it, under stock QEMU (q35,
SeaBIOS) with 128 MiB, 1 GiB and 4 GiB of memory, and as "mem=" and
"memmap=" change it.

What the firmware hands over follows from QEMU's q35 layout: RAM below
4 GiB ends at the memory size, or at 2 GiB when the memory does not fit
below the PCI hole (from 0xb0000000); the rest of the memory starts at
4 GiB. SeaBIOS keeps the top of low RAM (its own tables) and the EBDA
just below 640 KiB as reserved. So the "BIOS-e820:" lines must show:
usable RAM from 0 to just below 640 KiB, usable RAM from 1 MiB that
ends, through a reserved range, exactly at the end of low RAM, and, with
4 GiB, usable RAM from 4 GiB to 4 GiB plus the rest."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

CONSOLE = "earlyprintk=serial,ttyS0,115200"
LINE = re.compile(r"^(?P<who>[\w -]+): \[mem 0x(?P<start>[0-9a-f]{16})-0x(?P<end>[0-9a-f]{16})\] (?P<type>.+?)\r?$",
                  re.MULTILINE)
MiB = 1 << 20
GiB = 1 << 30
UNTIL = r"^Kernel panic - not syncing: .*\S.*$"


def entries(log, who):
    """The map printed under a label: [(start, end inclusive, type text)]."""
    return [(int(m["start"], 16), int(m["end"], 16), m["type"])
            for m in LINE.finditer(log.replace("\r", "")) if m["who"] == who]


def fail(result, message):
    raise vqemu.BootFailure("failed", message, result)


def check_sorted(result, table):
    for (s1, e1, _), (s2, e2, _) in zip(table, table[1:]):
        if not s1 <= e1 < s2 <= e2:
            fail(result, f"map not sorted or overlapping at {s1:#x}-{e1:#x}, {s2:#x}-{e2:#x}")


def check_firmware_map(result, mem):
    table = entries(result.log, "BIOS-e820")
    if not table:
        fail(result, "no BIOS-e820 lines")
    check_sorted(result, table)
    low_end = mem if mem < 0xb0000000 else 2 * GiB
    usable = [(s, e) for s, e, t in table if t == "usable"]
    if usable[0][0] != 0 or not 0x9f000 <= usable[0][1] + 1 <= 0xa0000:
        fail(result, f"first usable range {usable[0][0]:#x}-{usable[0][1]:#x} is not the low 640 KiB")
    high = [(s, e) for s, e in usable if s == MiB]
    if not high:
        fail(result, "no usable RAM from 1 MiB")
    # From the end of that RAM to the end of low RAM: reserved ranges only, ending exactly there.
    covered = high[0][1] + 1
    for s, e, t in table:
        if s == covered and e < low_end and t == "reserved":
            covered = e + 1
    if covered != low_end:
        fail(result, f"low RAM ends at {covered:#x}, expected {low_end:#x}")
    above = [(s, e) for s, e in usable if s >= 4 * GiB]
    if mem > low_end:
        if above != [(4 * GiB, 4 * GiB + (mem - low_end) - 1)]:
            fail(result, f"RAM above 4 GiB is {above}, expected {mem - low_end:#x} bytes from 4 GiB")
    elif above:
        fail(result, f"unexpected RAM above 4 GiB: {above}")
    return table


def boot(image, log_path, timeout, label, cmdline, mem):
    case_log = log_path.with_name(log_path.stem + "." + label + ".log")
    return vqemu.boot(image, cmdline=f"{CONSOLE} {cmdline}".strip(), timeout=timeout, until=UNTIL,
                      log_path=case_log, mem=mem)


def check(image, log_path, timeout):
    for label, mem in (("128M", 128 * MiB), ("1G", GiB), ("4G", 4 * GiB)):
        result = boot(image, log_path, timeout, label, "", label)
        table = check_firmware_map(result, mem)
        result.expect(r"^BIOS-provided physical RAM map:\r?$")
        result.expect_not(r"^user-defined physical RAM map:")
        result.expect(r"^\[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\] available for PCI devices\r?$")
        print(f"-m {label}: {len(table)} firmware entries ok")

    # mem=64M: no RAM at or above 64 MiB; the rest as the firmware said.
    result = boot(image, log_path, timeout, "mem", "mem=64M", "1G")
    user = entries(result.log, "user")
    if [(s, e) for s, e, t in user if t == "usable"] != [(0, 0x9fbff), (MiB, 64 * MiB - 1)]:
        fail(result, f"mem=64M gave {user}")
    print("mem=64M: ok")

    # An exact map replaces the firmware's.
    result = boot(image, log_path, timeout, "exactmap", "memmap=exactmap,640K@0,256M@1M", "1G")
    user = entries(result.log, "user")
    if user != [(0, 0x9ffff, "usable"), (MiB, MiB + 256 * MiB - 1, "usable")]:
        fail(result, f"memmap=exactmap gave {user}")
    print("memmap=exactmap: ok")

    # Reserved and persistent ranges carved out of RAM, and a same-type retype refused.
    result = boot(image, log_path, timeout, "memmap",
                  "memmap=16M$0x2000000,4K%0x3000000-1+1,1M!0x4000000", "1G")
    result.expect(r"^memmap=4K%0x3000000-1\+1: old and new type are both 1, ignored\r?$")
    user = entries(result.log, "user")
    check_sorted(result, user)
    want = [(0x2000000, 0x2ffffff, "reserved"), (0x4000000, 0x40fffff, "persistent (type 12)")]
    if not all(w in user for w in want):
        fail(result, f"memmap= reserved/persistent ranges missing from {user}")
    print("memmap=$,!,% with equal types: ok")

    # Nothing usable is left: start-up stops.
    result = boot(image, log_path, timeout, "invalid", "memmap=exactmap", "128M")
    result.expect(r"^Kernel panic - not syncing: Invalid user supplied memory map\r?$")
    print("memmap=exactmap alone: ok")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("memory_map", check, default_timeout=60))
