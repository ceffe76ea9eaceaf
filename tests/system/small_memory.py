#!/usr/bin/python3
"""With -m 16M there is no RAM at 16 MiB, where the kernel must run: the
setup code refuses with a message on the serial port and the screen
instead of moving the kernel past the end of memory, where it would hang
without a word.  The BIOS's own copy of screen output to the serial port
is off, so the serial line is the setup code's own."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402

MESSAGE = "Not enough memory: there is no RAM where the kernel must run (from 16 MiB up)."
REFUSAL = re.compile("^" + re.escape(MESSAGE) + r"\r?$", re.MULTILINE)


def check(image, log_path, timeout):
    work = loaders.work_dir_for(image, "small_memory")
    monitor = loaders.Monitor()
    m = vqemu.Machine(image, cmdline=vqemu.EARLY_CONSOLE, mem="16M", timeout=timeout,
                      log_path=log_path)
    m.command = loaders.with_monitor(loaders.without_bios_serial_mirror(m.command), monitor)
    with m:
        m.expect(REFUSAL)
        screen = loaders.vga_screen(monitor, work)
        result = m.stop()
    result.expect_not(r"Vatok version ")
    if MESSAGE not in screen:
        raise vqemu.BootFailure("failed", "the refusal is not on the screen: "
                                + " | ".join(l for l in screen if l), result)
    print(MESSAGE)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("small_memory", check, default_timeout=60))
