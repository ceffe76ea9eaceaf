"""What the benchmark scripts that read the in-kernel benchmark suites
share: one boot of the test image with the given suites, the figure lines
they print ("# <tag>: <what> <cycles> cycles, empty loop <cycles> cycles
per iteration x1000") and how the figures are shown."""

import argparse
import re
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools" / "testing"))
import vqemu  # noqa: E402


def image_argument(description: str) -> Path:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    return Path(parser.parse_args().image)


def figure_lines(tag: str) -> "re.Pattern":
    return re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# " + re.escape(tag)
                      + r": (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000", re.MULTILINE)


def boot_log(image, suites: str, label: str, smp: str) -> str:
    """The serial log of one boot running the suites; empty (and the reason
    on stderr) when the boot failed."""
    with tempfile.TemporaryDirectory() as tmp:
        try:
            result, _ = vqemu.ktest_boot(image, suites, label, Path(tmp) / "bench.log", 600, smp=smp)
            return result.log
        except vqemu.BootFailure as e:
            print(e, file=sys.stderr)
            return ""


def show(figures, width: int) -> None:
    for what, cycles, empty in figures:
        cycles, empty = int(cycles) / 1000, int(empty) / 1000
        ratio = f"{cycles / empty:10.1f}x the empty loop" if empty else ""
        print(f"  {what:{width}s} {cycles:12.1f}  (empty loop {empty:.1f}) {ratio}")
