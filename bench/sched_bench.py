#!/usr/bin/python3
"""Scheduler benchmark: boots the test image with only the scheduler's
benchmark suite and prints its cycle counts per operation beside those of an
empty loop of the same count, so that the ratios compare across machines."""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
import vqemu  # noqa: E402

LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# sched-bench: (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000",
                  re.MULTILINE)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    args = parser.parse_args()

    accel, reason = vqemu.accel_choice()
    with tempfile.TemporaryDirectory() as tmp:
        log = Path(tmp) / "sched-bench.log"
        proc = subprocess.run([sys.executable, str(HERE.parent / "tools" / "testing" / "vqemu.py"),
                               "ktest", "--image", args.image, "--filter", "sched_bench",
                               "--log", str(log)], capture_output=True, text=True)
        found = LINE.findall(log.read_text(errors="replace")) if log.exists() else []
    if proc.returncode != 0 or len(found) != 2:
        print(proc.stdout + proc.stderr, file=sys.stderr)
        print("scheduler benchmark: the kernel did not report its figures", file=sys.stderr)
        return 1
    print(f"scheduler ({accel}: {reason}; cycles per operation):")
    for what, cycles, empty in found:
        cycles, empty = int(cycles) / 1000, int(empty) / 1000
        ratio = f"{cycles / empty:10.1f}x the empty loop" if empty else ""
        print(f"  {what:48s} {cycles:12.1f}  (empty loop {empty:.1f}) {ratio}")
    print("  completion round trip, two CPUs                  not measured: only the boot CPU is brought up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
