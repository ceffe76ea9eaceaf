#!/usr/bin/python3
"""Page and object allocator benchmark: boots the test image with only the
allocators' benchmark suites, in one boot, and prints their cycle counts per
operation beside those of an empty loop of the same count, so that the
ratios compare across machines."""

import argparse
import re
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
import vqemu  # noqa: E402

LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# page-alloc-bench: (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000",
                  re.MULTILINE)
SLAB_LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# slab-bench: (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000",
                       re.MULTILINE)
SLAB_FIGURES = 7


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    args = parser.parse_args()

    accel, reason = vqemu.accel_choice()
    with tempfile.TemporaryDirectory() as tmp:
        log = Path(tmp) / "page-alloc-bench.log"
        # Two processors, for the figure of a free on another CPU than the allocation's.
        try:
            result, _ = vqemu.ktest_boot(args.image, "page_alloc_bench,slab_bench", "page allocator benchmark",
                                         log, 600, smp="2")
            text = result.log
        except vqemu.BootFailure as e:
            print(e, file=sys.stderr)
            text = ""
        found = LINE.findall(text)
        slab = SLAB_LINE.findall(text)
    if len(found) != 3 or len(slab) != SLAB_FIGURES:
        print("page allocator benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(f"page allocator ({accel}: {reason}; cycles per operation):")
    show(found)
    print("object allocator (same boot; cycles per operation):")
    show(slab)
    return 0


def show(figures) -> None:
    for what, cycles, empty in figures:
        cycles, empty = int(cycles) / 1000, int(empty) / 1000
        ratio = f"{cycles / empty:10.1f}x the empty loop" if empty else ""
        print(f"  {what:32s} {cycles:12.1f}  (empty loop {empty:.1f}) {ratio}")


if __name__ == "__main__":
    sys.exit(main())
