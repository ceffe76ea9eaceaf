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

COMMAND_LINE = re.compile(r"^Command line: .*earlyprintk=serial,ttyS0,vga", re.MULTILINE)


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
    banner_line = result.log[banner.start():result.log.find("\n", banner.start())].rstrip("\r")
    # The screen wraps at 80 columns: compare the joined rows.
    text = "".join(line.ljust(80) for line in screen)
    for what, line in (("banner", banner_line), ("command line", "Command line: ")):
        if line[:80] not in text:
            raise vqemu.BootFailure("failed", f"the {what} is not on the VGA screen: "
                                    + " | ".join(l for l in screen if l), result)
    print("banner on the serial port and the VGA screen")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("early_consoles", check, default_timeout=60))
