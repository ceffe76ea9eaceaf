#!/usr/bin/python3
"""Compares two `make bench` results files (build/bench/results.json of two
checkouts): for every figure both have, the old and the new value and how
many times better the new one is (above 1: NEW is better, whether the
figure is a rate or a cost); figures only one file has are listed after."""

import argparse
import json
import sys
from pathlib import Path


def load(path: Path) -> dict:
    try:
        return json.loads(path.read_text())["figures"]
    except (OSError, ValueError, KeyError) as e:
        raise SystemExit(f"compare.py: {path}: not a results file ({e})")


def improvement(old: dict, new: dict):
    """NEW's figure as a multiple of OLD's, oriented so that above 1 is better; None when undefined."""
    a, b = float(old["value"]), float(new["value"])
    if old["better"] == "higher":
        return b / a if a > 0 else None
    return a / b if b > 0 else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("old", type=Path)
    parser.add_argument("new", type=Path)
    args = parser.parse_args()
    old, new = load(args.old), load(args.new)
    common = sorted(set(old) & set(new))
    width = max([len(k) for k in common] + [6])
    print(f"{'figure':{width}s} {'old':>14s} {'new':>14s}  {'unit':22s} new vs old")
    for key in common:
        o, n = old[key], new[key]
        if o["unit"] != n["unit"] or o["better"] != n["better"]:
            print(f"{key:{width}s} {o['value']:14.6g} {n['value']:14.6g}  units differ ({o['unit']} / {n['unit']})")
            continue
        ratio = improvement(o, n)
        shown = f"{ratio:8.2f}x" if ratio is not None else "       -"
        print(f"{key:{width}s} {o['value']:14.6g} {n['value']:14.6g}  {o['unit']:22s} {shown}")
    for label, only in (("only in OLD", sorted(set(old) - set(new))), ("only in NEW", sorted(set(new) - set(old)))):
        if only:
            print(f"{label}: " + ", ".join(only))
    return 0


if __name__ == "__main__":
    sys.exit(main())
