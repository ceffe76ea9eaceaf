#!/usr/bin/python3
"""Time hardware at boot: the counter frequency is found and reported,
"tsc_early_khz=" overrides it (the processor figure follows it when the
two are more than 10% apart), and the wall clock read from the CMOS clock
matches the date QEMU's -rtc base= gave it."""

import calendar
import re
import secrets
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

DETECTED = r"^tsc: Detected (\d+)\.(\d{3}) MHz processor$"
RTC_BASE = "2021-03-04T05:06:07"


def boot_to_panic(image, log_path, timeout, cmdline):
    line = f"{vqemu.EARLY_CONSOLE} {cmdline} panic=0".strip()
    return vqemu.boot(image, cmdline=line, timeout=timeout, log_path=log_path, until=r"^---\[ end Kernel panic")


def check(image, log_path, timeout):
    log_dir = Path(log_path).parent

    # Under emulation the fast PIT measurement may give up (quietly when its
    # error bound can never be met), leaving the frequency to the slower
    # calibration of the timer start-up; a figure it does report is sound.
    result = boot_to_panic(image, log_dir / "system.time.detect.log", timeout, "")
    m = re.search(DETECTED, result.log, re.MULTILINE)
    if m:
        mhz = int(m.group(1)) + int(m.group(2)) / 1000
        if not 10 < mhz < 100000:
            raise vqemu.BootFailure("failed", f"implausible frequency {mhz} MHz", result)
        print(f"  detected {mhz:.3f} MHz")
    else:
        print("  the early calibration gave up")

    # Far from any real measurement: the option wins and the processor figure follows it.
    result = boot_to_panic(image, log_dir / "system.time.early_khz.log", timeout, "tsc_early_khz=0x12d687")
    result.expect(r"^tsc: Detected 1234\.567 MHz processor$")
    result.expect_not(r"^tsc: Detected .* MHz TSC")
    print("  tsc_early_khz=0x12d687: 1234.567 MHz")

    # The CMOS clock as the test image's suite reads it.
    test_image = Path(image).with_name(Path(image).name + "-test")
    salt = secrets.token_hex(8)
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter=cmos"
    with vqemu.Machine(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                       log_path=log_dir / "system.time.cmos.log", rtc_base=RTC_BASE) as machine:
        result = machine.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
    verdict = vqemu.judge_ktest(result.log, result.classification, result.exit_status, salt, result.reason,
                                filtered=True)
    if not verdict.passed:
        raise vqemu.BootFailure(verdict.classification, verdict.reason, result)
    m = re.search(r"^# cmos: wall clock (\d+) ", result.log, re.MULTILINE)
    if not m:
        raise vqemu.BootFailure("failed", "no wall clock reported", result)
    base = calendar.timegm(time.strptime(RTC_BASE, "%Y-%m-%dT%H:%M:%S"))
    # The clock runs from QEMU's start; a slow emulated boot takes a while.
    if not base <= int(m.group(1)) <= base + 600:
        raise vqemu.BootFailure("failed", f"wall clock {m.group(1)}, -rtc base {base}", result)
    print(f"  cmos wall clock {m.group(1)} for -rtc base={RTC_BASE} ({base})")


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("time", check, default_timeout=60))
