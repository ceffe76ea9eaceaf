#!/usr/bin/python3
"""The kernel log at start-up.

"log_buf_len=700K" makes start-up move the log from the static ring into a
1 MiB ring (the size rounded up to a power of two) taken from boot memory: the two size lines are printed, the
free share of the static ring adds up, and (checked in the kernel by the
test image's printk.log_buf_moves_early_records case) every early record
is in the new ring under its old number, the banner first.

The early console is a boot console: registered during architecture
set-up, it prints the records stored before it existed (the banner, the
command line) and then every message, each exactly once."""

import re
import secrets
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

STATIC_TEXT = 262144
CASE = "printk.log_buf_moves_early_records"


def check(image, log_path, timeout):
    test_image = Path(image).with_name("bzImage-test")
    salt = secrets.token_hex(8)
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter={CASE} log_buf_len=700K"
    with vqemu.Machine(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                       log_path=log_path) as m:
        result = m.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
    verdict = vqemu.judge_ktest(result.log, result.classification, result.exit_status, salt,
                                result.reason, filtered=True)
    if not verdict.passed:
        raise vqemu.BootFailure(verdict.classification, verdict.reason, result)
    tap = verdict.tap
    if len(tap.passed) != 1 or tap.passed[0].name != CASE:
        raise vqemu.BootFailure("failed", f"{CASE} did not run and pass: {tap.skipped or tap.cases}", result)

    result.expect(r"^printk: log_buf_len: 1048576 bytes$")
    free = result.expect(r"^printk: early log buf free: (\d+)\((\d+)%\)$")
    free_bytes, percent = int(free.group(1)), int(free.group(2))
    if not 0 < free_bytes < STATIC_TEXT or percent != free_bytes * 100 // STATIC_TEXT:
        raise vqemu.BootFailure("failed", f"implausible free space {free.group(0)!r}", result)
    result.expect_not(r"^printk: dropped \d+ messages$")
    result.expect_not(r"not available$")

    # The boot console printed what came before it, and nothing twice.
    log = result.log
    banner = [m.start() for m in re.finditer(r"^Vatok version ", log, re.MULTILINE)]
    enabled = result.expect(r"^printk: bootconsole \[earlyser0\] enabled$")
    if len(banner) != 1 or banner[0] > enabled.start():
        raise vqemu.BootFailure("failed", f"banner printed {len(banner)} times, or after the console", result)
    for line in ("Command line: ", "Kernel command line: "):
        if len(re.findall("^" + re.escape(line), log, re.MULTILINE)) != 1:
            raise vqemu.BootFailure("failed", f"{line!r} not printed exactly once", result)
    print(f"log moved to 1 MiB; {free.group(0)}")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("log_buf", check, default_timeout=60))
