#!/usr/bin/python3
"""The normal image boots under stock QEMU (q35, SeaBIOS, -kernel) and
prints its version banner on the early serial console.

The kernel halts after the banner and cannot power off yet, so the boot
ends as soon as the banner line is in the log."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

BANNER = re.compile(r"^Vatok version 6\.1\.83-2\.zq5-secure \(", re.MULTILINE)


def check(image, log_path, timeout):
    result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200",
                        timeout=timeout, until=BANNER, log_path=log_path)
    line = result.expect(BANNER)
    end = result.log.find("\n", line.start())
    print(result.log[line.start():end if end >= 0 else None])


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("banner", check, default_timeout=60))
