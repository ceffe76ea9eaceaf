#!/usr/bin/python3
"""Several early consoles at once ("earlyprintk=serial,ttyS0,vga"): every
one of them gets every message, so the banner is both in the serial log
and on the VGA text screen (read from guest memory through the QEMU
monitor), not only on the console registered last."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402

COMMAND_LINE = re.compile(r"^Kernel command line: .*earlyprintk=serial,ttyS0,vga", re.MULTILINE)


def check(image, log_path, timeout):
    work = loaders.work_dir_for(image, "early_consoles")
    monitor = loaders.Monitor()
    m = vqemu.Machine(image, cmdline="earlyprintk=serial,ttyS0,vga", timeout=timeout,
                      log_path=log_path, mem="64M")
    m.command = loaders.with_monitor(m.command, monitor)
    with m:
        m.expect(COMMAND_LINE)
        screen = loaders.vga_screen(monitor, work)
        result = m.stop()
    banner = result.expect(loaders.BANNER)
    # The kernel's lines as the VGA console lays them out: 80 columns a row.
    kernel_log = result.log[banner.start():].replace("\r", "")
    rows = []
    for line in kernel_log.split("\n"):
        line = line.rstrip()
        rows += [line[i:i + 80].rstrip() for i in range(0, max(len(line), 1), 80)]
    visible = [row for row in screen if row]
    # The screen keeps only its last 25 rows and the kernel goes on printing
    # after the command line, so the banner may have scrolled away: what is
    # on the screen must then be an unbroken run of the serial console's
    # lines, starting at or after the banner.
    start = next((i for i, row in enumerate(visible) if row in rows), None)
    if start is None:
        raise vqemu.BootFailure("failed", "no kernel line on the VGA screen: "
                                + " | ".join(visible), result)
    first = rows.index(visible[start])
    shown = visible[start:]
    expected = rows[first:first + len(shown)]
    # The last row may still be in the middle of being written.
    if shown[:-1] != expected[:-1] or not expected[-1].startswith(shown[-1]):
        raise vqemu.BootFailure("failed", "the VGA screen misses lines the serial console has: "
                                + " | ".join(shown), result)
    # Firmware rows still above the kernel's: nothing has scrolled away, so
    # the kernel's first row must be its banner, printed before the VGA
    # console registered and handed to it from the log.
    if start > 0 and first != 0:
        raise vqemu.BootFailure("failed", "the banner is not on the VGA screen: "
                                + " | ".join(visible), result)
    print(f"{len(shown)} kernel lines on the VGA screen, the same as on the serial port")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("early_consoles", check, default_timeout=60))
