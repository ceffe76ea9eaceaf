#!/usr/bin/python3
"""Figures of `make bench` in a file, so that two checkouts compare.

Each benchmark adds its figures, one JSON object a line, to a file of its
own in the directory named by $VATOK_BENCH_PARTS (nothing when unset);
`results.py --parts DIR --out FILE` then gathers them into one JSON file:

    {"figures": {"<group>/<name>": {"value": .., "unit": "..",
                                    "better": "higher" | "lower", ...}}}

bench/compare.py reads two such files."""

import argparse
import json
import os
import sys
from pathlib import Path

PARTS_ENV = "VATOK_BENCH_PARTS"


def record(group: str, name: str, value: float, unit: str, better: str, **extra) -> None:
    """Adds one figure to this process's part file (when the directory is set)."""
    parts = os.environ.get(PARTS_ENV)
    if not parts:
        return
    assert better in ("higher", "lower")
    Path(parts).mkdir(parents=True, exist_ok=True)
    line = {"group": group, "name": name, "value": value, "unit": unit, "better": better, **extra}
    with open(Path(parts) / f"{group}.jsonl", "a") as f:
        f.write(json.dumps(line) + "\n")


def gather(parts: Path) -> dict:
    figures = {}
    for path in sorted(parts.glob("*.jsonl")):
        for number, text in enumerate(path.read_text().splitlines(), 1):
            if not text.strip():
                continue
            try:
                item = json.loads(text)
                key = f"{item.pop('group')}/{item.pop('name')}"
                float(item["value"])
                if item["better"] not in ("higher", "lower"):
                    raise ValueError(f"better is {item['better']!r}")
            except (ValueError, KeyError, TypeError) as e:
                raise SystemExit(f"results.py: {path}:{number}: not a figure ({e})")
            figures[key] = item
    return {"figures": figures}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--parts", type=Path, required=True, help="the directory the benchmarks wrote to")
    parser.add_argument("--out", type=Path, required=True, help="the JSON file to write")
    args = parser.parse_args()
    results = gather(args.parts)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1, sort_keys=True) + "\n")
    print(f"{len(results['figures'])} figures written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
