#!/usr/bin/python3
"""The normal image programs the Page Attribute Table during architecture
set-up and names the resulting layout, entry by entry, on the console.

The kernel cannot power off yet, so the boot ends as soon as the line is in
the log."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

# Each entry's text is four characters wide, so the line ends in two blanks.
PAT_LINE = re.compile(r"x86/PAT: Configuration \[0-7\]: WB  WC  UC- UC  WB  WP  UC- WT  $", re.MULTILINE)


def check(image, log_path, timeout):
    result = vqemu.boot(image, cmdline="earlyprintk=serial,ttyS0,115200",
                        timeout=timeout, until=PAT_LINE, log_path=log_path)
    line = result.expect(PAT_LINE)
    print(result.log[line.start():line.end()])


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("pat", check, default_timeout=60))
