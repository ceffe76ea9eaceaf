#!/usr/bin/python3
"""Boot benchmark: boots the test image a few times with only the start-up
timing suite and prints what the kernel measured with its own time-stamp
counter: the time from the 64-bit entry to the banner and to the end of the
initcall levels, with the accelerator QEMU used. Under TCG the boots use
QEMU's instruction counting, where guest time advances a nanosecond per
instruction: then every boot gives the same figures, and one is enough."""

import argparse
import re
import statistics
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
sys.path.insert(0, str(HERE))
import results  # noqa: E402
import vqemu  # noqa: E402

LINE = re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# boot-time: tsc (\d+) kHz, entry to banner (\d+) us, "
                  r"entry to end of initcalls (\d+) us", re.MULTILINE)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    accel, reason = vqemu.accel_choice()
    icount = accel != "kvm"
    runs = 1 if icount else args.runs
    banner, initcalls, khz = [], [], None
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(runs):
            log = Path(tmp) / f"boot-{run}.log"
            try:
                result, _ = vqemu.ktest_boot(args.image, "boot_timing", "boot benchmark", log, 180,
                                             accel=accel, icount=icount)
            except vqemu.BootFailure as e:
                print(e, file=sys.stderr)
                result = None
            m = LINE.search(result.log) if result else None
            if m is None:
                print("boot benchmark: the kernel did not report its start-up times", file=sys.stderr)
                return 1
            khz = int(m.group(1))
            banner.append(int(m.group(2)))
            initcalls.append(int(m.group(3)))

    def fmt(values):
        return (f"median {statistics.median(values) / 1000:8.3f} ms"
                f" (min {min(values) / 1000:.3f}, max {max(values) / 1000:.3f})")

    how = "QEMU instruction counting, 1 ns an instruction; " if icount else ""
    print(f"boot timing ({accel}: {reason}; {how}{runs} boots; time-stamp counter {khz / 1000:.0f} MHz):")
    print(f"  64-bit entry to banner:            {fmt(banner)}")
    print(f"  64-bit entry to end of initcalls:  {fmt(initcalls)}")
    unit = "us (instruction time)" if icount else "us"
    results.record("boot", "64-bit entry to banner", statistics.median(banner), unit, "lower")
    results.record("boot", "64-bit entry to end of initcalls", statistics.median(initcalls), unit, "lower")
    return 0


if __name__ == "__main__":
    sys.exit(main())
