#!/usr/bin/python3
"""Hostile values for every boot option: each early option and each
option handler found in the sources is given bare, empty, negative and
far too large ("name", "name=", "name=-1", "name=99999999999999999999999"),
packed into as few command lines as fit, and every boot must still reach
the end of start-up (the panic that finds no program to run) without an
oops. The console stays readable whatever the options say about it
("keep_bootcon ignore_loglevel" come last).

The processor-count options belong to the CPU hot-plug tests and are
left out here, and so is "fips": a non-zero value turns FIPS mode on, whose
integrity check stops the kernel by design (tests/system/fips.py)."""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "testing"))
import vqemu  # noqa: E402

SKIP = {"possible_cpus", "nr_cpus", "maxcpus", "fips"}
VALUES = ["", "=", "=-1", "=99999999999999999999999"]
TAIL = "keep_bootcon ignore_loglevel panic=0"
LINE_LIMIT = 1800
OPTION = re.compile(r'\b(?:early_param|__setup)\("([^"]+)"')
END = r"^---\[ end Kernel panic - not syncing: (No working init found|Requested init \S* failed)"
FAULTS = [r"^BUG: ", r"^Oops", r"general protection fault", r"^Kernel panic - not syncing: Fatal exception",
          r"^Kernel panic - not syncing: Attempted to kill"]


def option_names():
    names = set()
    for path in ROOT.rglob("*.cpp"):
        rel = path.relative_to(ROOT).parts
        if rel[0] in ("tests", "build", "bench") or path.name.endswith("_ktest.cpp"):
            continue
        for name in OPTION.findall(path.read_text(errors="replace")):
            names.add(name)
    return sorted(names)


def variants(name):
    if name.endswith("="):
        base = name[:-1]
    elif "=" in name:
        return [name]
    else:
        base = name
    if base in SKIP:
        return []
    return [base + v for v in VALUES]


def command_lines(names):
    lines, current = [], []
    for name in names:
        group = variants(name)
        if not group:
            continue
        if current and len(" ".join(current + group)) > LINE_LIMIT:
            lines.append(" ".join(current))
            current = []
        current += group
    if current:
        lines.append(" ".join(current))
    return lines


def check(image, log_path, timeout):
    names = option_names()
    if len(names) < 20:
        raise SystemExit(f"system.boot_options: only {len(names)} option names found in the sources")
    lines = command_lines(names)
    log_dir = Path(log_path).parent
    for index, options in enumerate(lines):
        cmdline = f"{vqemu.EARLY_CONSOLE} {options} {TAIL}"
        result = vqemu.boot(image, cmdline=cmdline, timeout=timeout,
                            log_path=log_dir / f"system.boot_options.{index}.log", until=END)
        if result.classification != "matched":
            raise vqemu.BootFailure(result.classification,
                                    f"boot {index} did not reach the end of start-up with: {options}", result)
        for pattern in FAULTS:
            result.expect_not(pattern)
        print(f"  boot {index}: {len(options.split())} options, reached the end")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("boot_options", check, default_timeout=60))
