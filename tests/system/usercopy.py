#!/usr/bin/python3
"""The hardened user-copy check stops copies of objects that are not sane,
each in its own boot of the test image ("ktest.filter=usercopy_crash.<case>
ktest.crash panic=0"): the report names the kind of memory, the direction, offset
and size, and the operation ends in an oops. With "hardened_usercopy=off"
the same copy goes through unchecked. The user-copy suite also runs on
processors without fast short or byte strings, where the boot patches the
copy and clear sites differently.

  tests/system/usercopy.py --image build/arch/x86/boot/bzImage
(the test image is found beside the given one.)"""

import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

PANIC_END = r"^---\[ end Kernel panic - not syncing: Fatal exception \]---$"

CASES = {
    "stack_object_outside_frames_aborts":
        r"^usercopy: Kernel memory exposure attempt detected from process stack \(offset \d+, size 64\)!$",
    "vmalloc_overrun_aborts":
        r"^usercopy: Kernel memory exposure attempt detected from vmalloc \(offset 0, size 12288\)!$",
    "compound_page_overrun_aborts":
        r"^usercopy: Kernel memory overwrite attempt detected to page alloc \(offset 4096, size 16384\)!$",
}


def crash_case(test_image, case, log_dir, timeout):
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=usercopy_crash.{case} ktest.crash panic=0"
    result = vqemu.boot(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        until=PANIC_END, log_path=log_dir / f"system.usercopy.{case}.log")
    result.expect(PANIC_END)
    pos = 0
    for pattern in (CASES[case], r"^kernel BUG at \S*mm/usercopy\.cpp:\d+!$",
                    r"^Kernel panic - not syncing: Fatal exception$"):
        m = re.compile(pattern, re.MULTILINE).search(result.log, pos)
        if m is None:
            raise vqemu.BootFailure("failed", f"missing, in order: {pattern!r}", result)
        pos = m.end()
    result.expect_not(r"^usercopy: not stopped$")
    print(f"  {case}: ok")


def checks_off(test_image, log_dir, timeout):
    case = "vmalloc_overrun_aborts"
    until = r"^ktest-done salt= result=pass$"
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=usercopy_crash.{case} ktest.crash hardened_usercopy=off panic=0"
    result = vqemu.boot(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        until=until, log_path=log_dir / "system.usercopy.off.log")
    result.expect(until)
    result.expect(r"^usercopy: not stopped$")
    result.expect_not(vqemu.PANIC_TEXT)
    print("  hardened_usercopy=off: ok")


def copy_variants(test_image, log_dir, timeout):
    """The copy and clear sites patched for a processor without fast byte strings."""
    base = "host" if vqemu.accel_choice(None)[0] == "kvm" else "max"
    for label, flags in (("no fsrm", "-fsrm"), ("no erms, no fsrm", "-erms,-fsrm")):
        path = log_dir / f"system.usercopy.{label.replace(', ', '_').replace(' ', '_')}.log"
        result, _ = vqemu.ktest_boot(test_image, "usercopy", label, path, timeout, cpu=f"{base},{flags}")
        result.expect(r"^ok \d+ - usercopy\.copies_stop_exactly_at_an_unmapped_page$")
        print(f"  usercopy suite, {label}: ok")


def check(image, log_path, timeout):
    image = Path(image)
    test_image = image.with_name(image.name + "-test") if not image.name.endswith("-test") else image
    log_dir = Path(log_path).parent
    for case in CASES:
        crash_case(test_image, case, log_dir, timeout)
    checks_off(test_image, log_dir, timeout)
    copy_variants(test_image, log_dir, timeout)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("usercopy", check, default_timeout=60))
