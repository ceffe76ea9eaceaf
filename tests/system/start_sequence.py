#!/usr/bin/python3
"""The start-up sequence as seen on the serial console: any white space
separates command-line words (a tab before earlyprintk= still starts the
early console), words nobody claims are named once as passed to user
space, and with no program to run the boot ends in the exact panic for its
case: no init at all, a failing init=, or too many words for init's
argument vector."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

CONSOLE = "earlyprintk=serial,ttyS0,115200"
NO_INIT = ("Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. "
           "See Vatok Documentation/admin-guide/init.rst for guidance.")
TOO_MANY = " ".join(f"w{i}" for i in range(1, 35))

# (name, command line, lines that must appear in this order, lines that must not appear)
CASES = [
    ("tab-separated options, no init",
     f"foo\t{CONSOLE}\tbar=1 my.module.opt=2 rodata=off bootconfig -- x=y",
     [r"^Vatok version ",
      r"^Command line: foo\t" + re.escape(CONSOLE),
      r"^WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set\.$",
      r"^Kernel command line: foo\t",
      r'^Unknown kernel command line parameters "foo bar=1", will be passed to user space\.$',
      r"^Kernel memory protection disabled\.$",
      r"^Run /sbin/init as init process$",
      r"^Run /etc/init as init process$",
      r"^Run /bin/init as init process$",
      r"^Run /bin/sh as init process$",
      "^" + re.escape(NO_INIT) + "$"],
     [r"^calling  ", r"Malformed early option"]),
    ("init= that fails",
     f"{CONSOLE} init=/nosuch/init rodata=maybe",
     [r"^Invalid option string for rodata: 'maybe'$",
      r"^Run /nosuch/init as init process$",
      r"^Kernel panic - not syncing: Requested init /nosuch/init failed \(error -2\)\.$"],
     [r"^Run /sbin/init", r"Unknown kernel command line parameters", r"protection disabled"]),
    ("too many init arguments",
     f"{CONSOLE} {TOO_MANY}",
     [r"^Kernel panic - not syncing: Too many boot init vars at `w33'$"],
     [r"Unknown kernel command line parameters", r"^Run "]),
]


def check(image, log_path, timeout):
    for name, cmdline, expected, absent in CASES:
        case_log = log_path.with_name(log_path.stem + "." + re.sub(r"\W+", "_", name) + ".log")
        result = vqemu.boot(image, cmdline=cmdline, timeout=timeout,
                            until=r"^Kernel panic - not syncing: .*\S.*$", log_path=case_log)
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
