"""What the benchmark scripts that read the in-kernel benchmark suites
share: one boot of the test image with the given suites, the figure lines
they print and how the figures are shown and recorded.

A figure line is
  "# <tag>: <what> <median> cycles, empty loop <median> cycles per iteration
   x1000, rounds <n> spread <lowest> <highest> floor <lowest> <highest>"
(all per operation, x1000; the part from "rounds" on may be missing). Under
TCG the boots use QEMU's instruction counting (-icount shift=0,sleep=off):
guest time, and with it the time-stamp counter, advances by one per executed
instruction, so the figures are instructions per operation and the same on
a loaded host as on an idle one. Under KVM they are cycles, the median of
rounds of at least 10 ms each, shown with the spread of the rounds."""

import argparse
import re
import sys
import tempfile
from pathlib import Path
from typing import List, NamedTuple, Optional

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools" / "testing"))
sys.path.insert(0, str(HERE))
import results  # noqa: E402
import vqemu  # noqa: E402


class Figure(NamedTuple):
    what: str
    median: float          # per operation
    floor: float           # the empty loop's, per operation
    spread: Optional[tuple]  # (lowest, highest) round, per operation
    floor_spread: Optional[tuple]


class BenchBoot(NamedTuple):
    log: str
    accel: str
    reason: str
    icount: bool

    @property
    def unit(self) -> str:
        return "instructions" if self.icount else "cycles"


def image_argument(description: str) -> Path:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--image", required=True, help="the test image (bzImage-test)")
    return Path(parser.parse_args().image)


def figure_lines(tag: str) -> "re.Pattern":
    return re.compile(r"^(?:\[ *\d+\.\d{6}\] )?\s*# " + re.escape(tag)
                      + r": (.+?) (\d+) cycles, empty loop (\d+) cycles per iteration x1000"
                      + r"(?:, rounds \d+ spread (\d+) (\d+) floor (\d+) (\d+))?\s*$", re.MULTILINE)


def figures(text: str, tag: str) -> List[Figure]:
    found = []
    for m in figure_lines(tag).finditer(text):
        what, median, floor, lo, hi, flo, fhi = m.groups()
        found.append(Figure(what, int(median) / 1000, int(floor) / 1000,
                            (int(lo) / 1000, int(hi) / 1000) if lo else None,
                            (int(flo) / 1000, int(fhi) / 1000) if flo else None))
    return found


def boot(image, suites: str, label: str, smp: str, accel: Optional[str] = None) -> Optional[BenchBoot]:
    """One boot running the suites, under instruction counting when QEMU
    uses TCG; None (and the reason on stderr) when the boot failed."""
    accel, reason = vqemu.accel_choice(accel)
    icount = accel != "kvm"
    with tempfile.TemporaryDirectory() as tmp:
        try:
            result, _ = vqemu.ktest_boot(image, suites, label, Path(tmp) / "bench.log", 600, smp=smp,
                                         accel=accel, icount=icount)
        except vqemu.BootFailure as e:
            print(e, file=sys.stderr)
            return None
    return BenchBoot(result.log, accel, reason, icount)


def boot_log(image, suites: str, label: str, smp: str) -> str:
    """The serial log of one boot running the suites; empty when it failed."""
    b = boot(image, suites, label, smp)
    return b.log if b else ""


def heading(what: str, b: BenchBoot) -> str:
    how = ("instructions per operation, QEMU instruction counting" if b.icount
           else "cycles per operation, median of rounds of at least 10 ms")
    return f"{what} ({b.accel}: {b.reason}; {how}):"


def show(found: List[Figure], width: int, b: Optional[BenchBoot] = None, group: str = "") -> None:
    """Prints the figures, one a line, and records them (when `group` is given)."""
    for f in found:
        ratio = f"{f.median / f.floor:10.1f}x the empty loop" if f.floor else ""
        spread = ""
        if f.spread and not (b and b.icount):
            spread = f"  [rounds {f.spread[0]:.1f} to {f.spread[1]:.1f}]"
        print(f"  {f.what:{width}s} {f.median:12.1f}  (empty loop {f.floor:.1f}) {ratio}{spread}")
        if group and b:
            extra = {}
            if f.spread:
                extra = {"lowest": f.spread[0], "highest": f.spread[1]}
            results.record(group, f"{f.what} ({b.unit})", f.median, b.unit, "lower", floor=f.floor, **extra)
            if f.floor:
                results.record(group, f"{f.what} (x empty loop)", f.median / f.floor, "ratio", "lower")
