#!/usr/bin/python3
"""The benchmark scripts' own pieces: figure lines of both forms are read
per operation, and compare.py calls a change better in the direction that
is better for the figure (a higher rate, a lower cost)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import compare  # noqa: E402
import ktest_bench  # noqa: E402
import results  # noqa: E402


class Figures(unittest.TestCase):
    def test_both_line_forms(self):
        log = ("[    0.500000] # t: pair 496261 cycles, empty loop 3000 cycles per iteration x1000, "
               "rounds 5 spread 496000 497000 floor 3000 3100\n"
               "# t: old form 1500 cycles, empty loop 2500 cycles per iteration x1000\n"
               "# other: not this tag 1 cycles, empty loop 1 cycles per iteration x1000\n")
        a, b = ktest_bench.figures(log, "t")
        self.assertEqual((a.what, a.median, a.floor, a.spread), ("pair", 496.261, 3.0, (496.0, 497.0)))
        self.assertEqual((b.what, b.median, b.floor, b.spread), ("old form", 1.5, 2.5, None))


class Compare(unittest.TestCase):
    def test_direction_and_recording(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for run, (rate, cost) in enumerate(((100.0, 50.0), (200.0, 25.0))):
                parts = Path(tmp) / f"parts{run}"
                os.environ[results.PARTS_ENV] = str(parts)
                results.record("g", "rate", rate, "ops/s", "higher")
                results.record("g", "cost", cost, "instructions", "lower")
                out = Path(tmp) / f"r{run}.json"
                subprocess.run([sys.executable, str(HERE / "results.py"), "--parts", str(parts), "--out", str(out)],
                               check=True, capture_output=True)
                files.append(json.loads(out.read_text())["figures"])
            del os.environ[results.PARTS_ENV]
        old, new = files
        self.assertEqual(compare.improvement(old["g/rate"], new["g/rate"]), 2.0)
        self.assertEqual(compare.improvement(old["g/cost"], new["g/cost"]), 2.0)
        self.assertEqual(compare.improvement(new["g/cost"], old["g/cost"]), 0.5)


if __name__ == "__main__":
    unittest.main()
