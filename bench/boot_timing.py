#!/usr/bin/python3
"""Boot benchmark: boots the test image a few times with only the start-up
timing suite and prints what the kernel measured with its own time-stamp
counter: the time from the 64-bit entry to the banner and to the end of the
initcall levels, with the accelerator QEMU used."""

import argparse
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
import vqemu  # noqa: E402

LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# boot-time: tsc (\d+) kHz, entry to banner (\d+) us, "
                  r"entry to end of initcalls (\d+) us", re.MULTILINE)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    accel, reason = vqemu.accel_choice()
    banner, initcalls, khz = [], [], None
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(args.runs):
            log = Path(tmp) / f"boot-{run}.log"
            proc = subprocess.run([sys.executable, str(HERE.parent / "tools" / "testing" / "vqemu.py"),
                                   "ktest", "--image", args.image, "--filter", "boot_timing",
                                   "--log", str(log)], capture_output=True, text=True)
            m = LINE.search(log.read_text(errors="replace")) if log.exists() else None
            if proc.returncode != 0 or m is None:
                print(proc.stdout + proc.stderr, file=sys.stderr)
                print("boot benchmark: the kernel did not report its start-up times", file=sys.stderr)
                return 1
            khz = int(m.group(1))
            banner.append(int(m.group(2)))
            initcalls.append(int(m.group(3)))

    def fmt(values):
        return (f"median {statistics.median(values) / 1000:8.3f} ms"
                f" (min {min(values) / 1000:.3f}, max {max(values) / 1000:.3f})")

    print(f"boot timing ({accel}: {reason}; {args.runs} boots; time-stamp counter {khz / 1000:.0f} MHz):")
    print(f"  64-bit entry to banner:            {fmt(banner)}")
    print(f"  64-bit entry to end of initcalls:  {fmt(initcalls)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
