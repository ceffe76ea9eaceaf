#!/usr/bin/python3
"""The start-up sequence as seen on the serial console: any white space
separates command-line words (a tab before earlyprintk= still starts the
early console), words nobody claims are named once as passed to user
space, an initrd is placed (moved into the direct map when "mem=" leaves it
out) and a boot-configuration trailer with a wrong
checksum is reported and left alone, and with no program to run the boot
ends in the exact panic for its case: no init at all, a failing init=, or
too many words for init's argument vector."""

import re
import struct
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

# The whole panic line, up to its end: the serial output may arrive in pieces.
PANIC_LINE = r"^Kernel panic - not syncing: [^\n]*\n"

CONSOLE = "earlyprintk=serial,ttyS0,115200"
NO_INIT = ("Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. "
           "See Vatok Documentation/admin-guide/init.rst for guidance.")
TOO_MANY = " ".join(f"w{i}" for i in range(1, 35))


def initrd_with_bad_bootconfig(path):
    """Some bytes, then a boot-configuration trailer whose checksum is off by one."""
    config = b"kernel.key = value\n"
    data = b"\x1f\x8b not really an archive " * 8 + config
    path.write_bytes(data + struct.pack("<II", len(config), sum(config) + 1) + b"#BOOTCONFIG\n")
    return path


def longest_line():
    """A command line of exactly 2047 characters whose last words must still count."""
    # The initcall reports are debug messages: loglevel=8 puts them on the console.
    head, tail = CONSOLE + " ", " loglevel=8 initcall_debug zzlast"
    room = 2047 - len(head) - len(tail)
    pad = "m.p=1 " * ((room - 8) // 6)
    pad += "m.q=" + "x" * (room - len(pad) - 4)
    line = head + pad + tail
    assert len(line) == 2047
    return line


# (name, command line, initrd maker or None, lines that must appear in this order, lines that must not appear)
CASES = [
    ("tab-separated options, no init",
     f"foo\t{CONSOLE}\tbar=1 my.module.opt=2 rodata=off randomize_kstack_offset=off bootconfig -- x=y", None,
     [r"^Vatok version ",
      r"^Command line: foo\t" + re.escape(CONSOLE),
      r"^WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set\.$",
      r"^Kernel command line: foo\t",
      r'^Unknown kernel command line parameters "foo bar=1", will be passed to user space\.$',
      r"^rcu: Hierarchical RCU implementation\.$",
      r"^Kernel memory protection disabled\.$",
      r"^Run /sbin/init as init process$",
      r"^Run /etc/init as init process$",
      r"^Run /bin/init as init process$",
      r"^Run /bin/sh as init process$",
      "^" + re.escape(NO_INIT) + "$"],
     [r"^calling  ", r"Malformed early option"]),
    ("init= that fails",
     f"{CONSOLE} init=/nosuch/init rodata=maybe", None,
     [r"^Invalid option string for rodata: 'maybe'$",
      r"^Run /nosuch/init as init process$",
      r"^Kernel panic - not syncing: Requested init /nosuch/init failed \(error -2\)\.$"],
     [r"^Run /sbin/init", r"Unknown kernel command line parameters", r"protection disabled"]),
    ("too many init arguments",
     f"{CONSOLE} {TOO_MANY}", None,
     [r"^Kernel panic - not syncing: Too many boot init vars at `w33'$"],
     [r"Unknown kernel command line parameters", r"^Run "]),
    ("command line of 2047 characters",
     longest_line(), None,
     # (not anchored: the long line before it may be cut without its line end)
     [r'Unknown kernel command line parameters "zzlast", will be passed to user space\.$',
      r"^calling  \S+ @ 1$"],
     []),
    ("RCU settings that differ from their defaults",
     f"{CONSOLE} rcutree.blimit=5 rcutree.kthread_prio=150 rcutree.rcu_fanout_leaf=65", None,
     [r"^rcu: Hierarchical RCU implementation\.$",
      r"^rcu: \tBoot-time adjustment of leaf fanout to 65\.$",
      r"^rcu: \tBoot-time adjustment of callback invocation limit to 5\.$",
      r"^rcu: sanitize_kthread_prio: Limited prio to 99 from 150$",
      r"^rcu: Adjusting geometry for rcu_fanout_leaf=65, nr_cpu_ids=\d+$",
      "^" + re.escape(NO_INIT) + "$"],
     [r"Unknown kernel command line parameters"]),
    ("initrd with a damaged boot configuration",
     CONSOLE, initrd_with_bad_bootconfig,
     [r"^RAMDISK: \[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\]$",
      r"^bootconfig checksum failed$",
      r"^Kernel command line: ",
      "^" + re.escape(NO_INIT) + "$"],
     [r"bootconfig size"]),
    # The loader puts the initrd near the top of memory, which "mem=" leaves out of the
    # direct map: it is moved, and its trailer is read from the new place.
    ("initrd above the memory kept by mem=",
     f"{CONSOLE} mem=96M", initrd_with_bad_bootconfig,
     [r"^RAMDISK: \[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\]$",
      r"^Allocated new RAMDISK: \[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\]$",
      r"^Move RAMDISK from \[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\] to \[mem 0x[0-9a-f]{8,}-0x[0-9a-f]{8,}\]$",
      r"^bootconfig checksum failed$",
      "^" + re.escape(NO_INIT) + "$"],
     [r"bootconfig size"]),
]


def check(image, log_path, timeout):
    tmp = tempfile.TemporaryDirectory()
    for name, cmdline, make_initrd, expected, absent in CASES:
        case_log = log_path.with_name(log_path.stem + "." + re.sub(r"\W+", "_", name) + ".log")
        initrd = str(make_initrd(Path(tmp.name) / "initrd.img")) if make_initrd else None
        result = vqemu.boot(image, cmdline=cmdline, initramfs=initrd, timeout=timeout,
                            until=PANIC_LINE, log_path=case_log)
        pos = 0
        for pattern in expected:
            m = re.compile(pattern, re.MULTILINE).search(result.log.replace("\r", ""), pos)
            if m is None:
                raise vqemu.BootFailure(result.failure_kind() if result.classification != "matched"
                                        else "failed",
                                        f"{name}: no match for {pattern!r} after offset {pos}", result)
            pos = m.end()
        for pattern in absent:
            result.expect_not(pattern)
        print(f"{name}: ok")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("start_sequence", check, default_timeout=60))
