#!/usr/bin/python3
"""Several early consoles at once ("earlyprintk=serial,ttyS0,vga"): every
one of them gets every message, so the lines on the VGA text screen (read
from guest memory through the QEMU monitor) are exactly the serial log's
last lines, not only those of the console registered last."""

import re
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402

# The boot ends in the no-init panic; "panic=0" keeps the machine there, so
# the screen stops changing and can be read whole.
CMDLINE = "earlyprintk=serial,ttyS0,vga panic=0"
PANIC_END = re.compile(r"^---\[ end Kernel panic - not syncing: .* \]---$", re.MULTILINE)


def serial_rows(log_path, banner):
    """The serial log's kernel lines as the VGA console lays them out: time
    stamps included, 80 columns a row."""
    raw = Path(log_path).read_bytes().decode("utf-8", errors="replace")
    raw = vqemu._ANSI.sub("", raw).replace("\r\n", "\n").replace("\r", "\n")
    raw = vqemu._FIRMWARE_TAIL.sub(r"\1\n", raw)
    at = raw.find(banner)
    stamp = re.search(r"\[ *\d+\.\d{6}\] $", raw[max(0, at - 16):at])
    text = (stamp.group(0) if stamp else "") + raw[at:]
    rows = []
    for line in text.split("\n"):
        line = line.rstrip()
        rows += [line[i:i + 80].rstrip() for i in range(0, max(len(line), 1), 80)]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def check(image, log_path, timeout):
    work = loaders.work_dir_for(image, "early_consoles")
    monitor = loaders.Monitor()
    m = vqemu.Machine(image, cmdline=CMDLINE, timeout=timeout, log_path=log_path, mem="64M")
    m.command = loaders.with_monitor(m.command, monitor)
    with m:
        m.expect(PANIC_END)
        # Read until two readings agree: the last lines may still be on
        # their way to the screen when the serial port has them.
        screen, deadline = None, time.monotonic() + 10 * m.scale
        while time.monotonic() < deadline:
            again = loaders.vga_screen(monitor, work)
            if again == screen:
                break
            screen = again
            time.sleep(0.2)
        result = m.stop()
    banner = result.expect(loaders.BANNER)
    rows = serial_rows(log_path, banner.group(0))
    visible = [row for row in screen if row]
    start = next((i for i, row in enumerate(visible) if row in rows), None)
    if start is None:
        raise vqemu.BootFailure("failed", "no kernel line on the VGA screen: " + " | ".join(visible), result)
    shown = visible[start:]
    if shown != rows[len(rows) - len(shown):]:
        raise vqemu.BootFailure("failed", "the VGA screen is not the serial console's last lines: "
                                + " | ".join(shown), result)
    # Firmware rows still above the kernel's: nothing has scrolled away, so
    # the banner, printed before the VGA console registered, must be there.
    if start > 0 and shown[0] != rows[0]:
        raise vqemu.BootFailure("failed", "the banner is not on the VGA screen", result)
    print(f"{len(shown)} kernel lines on the VGA screen, the same as the serial console's last ones")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("early_consoles", check, default_timeout=60))
