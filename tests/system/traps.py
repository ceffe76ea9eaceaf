#!/usr/bin/python3
"""Kernel-mode faults end the way they should, each in its own boot of the
test image ("ktest.filter=traps_crash.<case> ktest.crash panic=0"): the oops lines,
registers, code bytes and call trace, then the panic; warnings, a
breakpoint taken by a die notifier, an unclaimed kernel single step and
traps from ring 3 are reported and the boot carries on. Boots with QEMU's
monitor on a socket get NMIs from its "nmi" command: unknown NMIs are
reported (and survived, or end in a panic when asked to), an NMI arriving
while the handler runs makes it run once more, and one that interrupts
ring 3 returns there.

  tests/system/traps.py --image build/arch/x86/boot/bzImage
(the test image is found beside the given one.)"""

import re
import socket
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
import vqemu  # noqa: E402

HEX16 = r"[0-9a-f]{16}"
SYM = r"\+0x[0-9a-f]+/0x[0-9a-f]+"
PANIC_END = r"^---\[ end Kernel panic - not syncing: {} \]---$"
NMI_REPORT = r"^Uhhuh\. NMI received for unknown reason [0-9a-f]{2} on CPU 0\.$"


def report_body(function):
    """Lines every oops report of the test image has, in order."""
    return [
        r"^CPU: 0 PID: 1 Comm: swapper/0 (Not tainted|Tainted: [A-Z ]+) 6\.1\.83-2\.zq5-secure #1-nembra$",
        rf"^RIP: 0010:{function}{SYM}$",
        r"^Code: ([0-9a-f]{2} ){42}<[0-9a-f]{2}>( [0-9a-f]{2}){21}$",
        rf"^RSP: 0000:{HEX16} EFLAGS: [0-9a-f]{{8}}$",
        rf"^RAX: {HEX16} RBX: {HEX16} RCX: {HEX16}$",
        rf"^R13: {HEX16} R14: {HEX16} R15: {HEX16}$",
        rf"^FS:  {HEX16}\(0000\) GS:{HEX16}\(0000\) knlGS:{HEX16}$",
        rf"^CS:  0010 DS: 0000 ES: 0000 CR0: {HEX16}$",
        rf"^CR2: {HEX16} CR3: {HEX16} CR4: {HEX16}$",
    ]


def trace(caller):
    return [r"^Call Trace:$", r"^ <TASK>$", rf"^ {caller}{SYM}$", r"^ </TASK>$"]


END_TRACE = r"^---\[ end trace 0{16} \]---$"


# case -> (lines in order, how the boot ends: a panic message or None for a passing run)
CASES = {
    "warn_is_reported_and_continues": (
        [r"^------------\[ cut here \]------------$",
         r"^traps: warning with text$",
         r"^WARNING: CPU: 0 PID: 1 at \S*arch/x86/kernel/traps_crash_ktest\.cpp:\d+ "
         rf"warn_is_reported_and_continues{SYM}$"]
        + report_body("warn_is_reported_and_continues") + trace("ktest_run_from_cmdline") + [END_TRACE]
        + [r"^ok 1 - traps_crash\.warn_is_reported_and_continues$"], None),
    "kernel_single_step_is_cleared": (
        [rf"^WARNING: CPU: 0 PID: 1 at \S*arch/x86/kernel/traps\.cpp:\d+ exc_debug{SYM}$",
         r"^Call Trace:$", r"^ <#DB>$", r"^ </#DB>$", r"^ <TASK>$",
         rf"^ ktest_run_from_cmdline{SYM}$", r"^ </TASK>$", END_TRACE,
         r"^ok 1 - traps_crash\.kernel_single_step_is_cleared$"], None),
    "corrupt_frame_is_reported_once": (
        # Plain %p prints no address while the pointer-hashing key is not ready.
        [r"^WARNING: kernel stack frame pointer at \S+ in swapper/0:0 has bad value \S+$",
         r"^unwind stack type:\d+ next_sp:0+ mask:0x2 graph_idx:0$",
         rf"^\S+: [0-9a-f]{{16}} \(corrupt_frame_is_reported_once{SYM}\)$",
         r"^ok 1 - traps_crash\.corrupt_frame_is_reported_once$"], None),
    "user_traps_enter_and_return": (
        [r"^ok 1 - traps_crash\.user_traps_enter_and_return$"], None),
    # No signals yet: a user-mode fault without one is fatal. The report is the user's:
    # the IRET target, the user selectors, no call trace.
    "bad_iret_is_a_user_fault": (
        [r"^general protection fault: 1230 \[#1\] SMP NOPTI$",
         r"^CPU: 0 PID: 1 Comm: swapper/0 ",
         r"^RIP: 0033:0x10000801$",
         r"^Code: (cc ){42}<48> c7 c0 2a 00 00 00 cc 0f 0b",
         rf"^RSP: 1233:{HEX16} EFLAGS: 00000002$",  # the faulting frame, bad selector and all
         rf"^FS:  {HEX16} GS:  {HEX16}$",
         END_TRACE], "Fatal exception"),
    "user_stack_is_walked": ([r"^ok 1 - traps_crash\.user_stack_is_walked$"], None),
    "user_oops_shows_user_code": (
        [r"^invalid opcode: 0000 \[#1\] SMP NOPTI$",
         r"^RIP: 0033:0x1000010e$",
         r"^Code: (cc ){28}31 ed e8 02 00 00 00 0f 0b 55 48 89 e5 cc <0f> 0b( cc){19} cc$",
         rf"^RSP: 002b:0000000010001ff0 EFLAGS: [0-9a-f]{{8}}$",
         rf"^FS:  {HEX16} GS:  {HEX16}$",
         END_TRACE], "Fatal exception"),
    "cr4_pinning_keeps_smep": (
        [r"^pinned CR4 bits changed: 0x100000!\?$",
         r"^WARNING: CPU: 0 PID: 1 at \S*arch/x86/kernel/cpu/common\.cpp:\d+ ",
         r"^---\[ end trace 0{16} \]---$",
         r"^ok 1 - traps_crash\.cr4_pinning_keeps_smep$"], None),
    "int3_is_reported_and_continues": (
        [r"^int3: 0000 \[#1\] SMP NOPTI$"] + report_body("int3_is_reported_and_continues")
        + trace("ktest_run_from_cmdline") + [END_TRACE]
        + [r"^ok 1 - traps_crash\.int3_is_reported_and_continues$"], None),
    "guard_page_stack_pointer_still_traces": (
        # The scan starts a page up; the unwinder never reaches that position, so all is "?".
        [r"^traps: trace from below the task stack$", r"^Call Trace:$", r"^ <TASK>$",
         rf"^ \? ktest_run_from_cmdline{SYM}$", r"^ </TASK>$",
         r"^ok 1 - traps_crash\.guard_page_stack_pointer_still_traces$"], None),
    "bug_oopses": (
        [r"^------------\[ cut here \]------------$",
         r"^kernel BUG at \S*arch/x86/kernel/traps_crash_ktest\.cpp:\d+!$",
         r"^HUX: overwritten function pointer or return address detected: 0000 \[#1\] SMP NOPTI$"]
        + report_body("bug_site") + trace("bug_oopses") + [END_TRACE], "Fatal exception"),
    "null_dereference_oopses": (
        [r"^BUG: kernel NULL pointer dereference, address: 0000000000000000$",
         r"^#PF: supervisor read access in kernel mode$",
         r"^#PF: error_code\(0x0000\) - not-present page$",
         r"^PGD 0 $",
         r"^Oops: 0000 \[#1\] SMP NOPTI$"]
        + report_body("null_dereference_oopses") + trace("ktest_run_from_cmdline")
        + [r"^CR2: 0000000000000000$", END_TRACE], "Fatal exception"),
    "null_call_oopses": (
        [r"^BUG: kernel NULL pointer dereference, address: 0000000000000000$",
         r"^#PF: supervisor instruction fetch in kernel mode$",
         r"^#PF: error_code\(0x0010\) - not-present page$",
         r"^Oops: 0010 \[#1\] SMP NOPTI$",
         r"^RIP: 0010:0x0$",
         r"^Code: Unable to access opcode bytes at 0xffffffffffffffd6\.$",
         # Reading the code bytes faulted, yet the dump shows this fault's address.
         rf"^CR2: 0000000000000000 CR3: {HEX16} CR4: {HEX16}$",
         # The caller of the null call comes first, and reliably.
         r"^Call Trace:$", r"^ <TASK>$", rf"^ call_null{SYM}$", rf"^ ktest_run_from_cmdline{SYM}$",
         r"^CR2: 0000000000000000$", END_TRACE], "Fatal exception"),
    "general_protection_oopses": (
        [r"^general protection fault: 0000 \[#1\] SMP NOPTI$"]
        + report_body("general_protection_oopses") + trace("ktest_run_from_cmdline") + [END_TRACE],
        "Fatal exception"),
    "mismatched_indirect_call_stops": (
        [r"^HUX: overwritten function pointer or return address detected: 0000 \[#1\] SMP NOPTI$"]
        + report_body("mismatched_indirect_call_stops")
        # The check sits in a tail call: the caller's frame is already gone, its return address unreliable.
        + trace(r"(\? )?ktest_run_from_cmdline") + [END_TRACE],
        "Fatal exception"),
    "double_fault_uses_its_own_stack": (
        [r"^traps: PANIC: double fault, error_code: 0x0$",
         r"^double fault: 0000 \[#1\] SMP NOPTI$",
         rf"^RIP: 0010:double_fault_uses_its_own_stack{SYM}$",
         rf"^RSP: 0000:0000000000001000 EFLAGS: [0-9a-f]{{8}}$",
         r"^Call Trace:$", END_TRACE], "Fatal exception in interrupt"),
    "stack_overflow_hits_the_guard_page": (
        [r"^BUG: TASK stack guard page was hit at \S+ \(stack is \S+\.\.\S+\)$",
         r"^stack guard page: 0000 \[#1\] SMP NOPTI$",
         rf"^RIP: 0010:stack_overflow_hits_the_guard_page{SYM}$",
         r"^Call Trace:$", r"^ <TASK>$", END_TRACE], "Fatal exception in interrupt"),
    "warn_limit_panics": (
        [r"^traps: warning 1 of 3$", END_TRACE, r"^traps: warning 2 of 3$", END_TRACE,
         r"^traps: warning 3 of 3$", r"^WARNING: CPU: 0 PID: 1 at "],
        "kernel: system warned too often (kernel.warn_limit is 3)"),
    "panic_on_warn_panics": (
        [r"^traps: the only warning$", r"^WARNING: CPU: 0 PID: 1 at ", r"^Call Trace:$"],
        "kernel: panic_on_warn set ..."),
    "panic_on_taint_panics": ([], "panic_on_taint set ..."),
    "panic_dumps_the_stack": (
        [r"^Kernel panic - not syncing: traps: test panic$",
         r"^CPU: 0 PID: 1 Comm: swapper/0 ",
         r"^Call Trace:$", r"^ <TASK>$", rf"^ panic{SYM}$",
         rf"^ panic_dumps_the_stack{SYM}$", r"^ </TASK>$"], "traps: test panic"),
}

# Cases that wait for NMIs from the monitor: the line that says they wait.
NMI_CASES = {
    "unknown_nmi_panics": (
        r"^traps: waiting for an NMI$",
        [NMI_REPORT,
         r"^Kernel panic - not syncing: NMI: Not continuing$",
         # The NMI stack, the frame the NMI interrupted, then the task stack.
         r"^Call Trace:$", r"^ <NMI>$", rf"^ exc_nmi{SYM}$", rf"^RIP: 0010:unknown_nmi_panics{SYM}$",
         r"^ </NMI>$", r"^ <TASK>$", rf"^ ktest_run_from_cmdline{SYM}$", r"^ </TASK>$"], "NMI: Not continuing"),
}

# At most once per boot: the oops summary repeats only the registers, and a
# bad frame pointer is reported (with its stack dump) only the first time.
ONCE = [r"^Call Trace:$", r"^WARNING: kernel stack"]
# Boots that report several times: warnings up to the limit, a warning and then its panic.
SEVERAL_REPORTS = {"warn_limit_panics", "panic_on_warn_panics"}


def check_lines(result, lines):
    pos = 0
    for pattern in lines:
        m = re.compile(pattern, re.MULTILINE).search(result.log, pos)
        if m is None:
            raise vqemu.BootFailure("failed", f"missing, in order: {pattern!r}", result)
        pos = m.end()


def crash_case(test_image, case, log_dir, timeout):
    lines, panic = CASES[case]
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    until = PANIC_END.format(re.escape(panic)) if panic else r"^ktest-done salt= result=pass$"
    result = vqemu.boot(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        until=until, log_path=log_dir / f"system.traps.{case}.log")
    result.expect(until)
    check_lines(result, lines)
    if panic:
        result.expect(rf"^Kernel panic - not syncing: {re.escape(panic)}$")
    else:
        result.expect_not(vqemu.PANIC_TEXT)
    for pattern in ONCE if case not in SEVERAL_REPORTS else ():
        if len(re.findall(pattern, result.log, re.MULTILINE)) > 1:
            raise vqemu.BootFailure("failed", f"{pattern!r} more than once", result)
    print(f"  {case}: ok")


def oops_numbering(test_image, log_dir, timeout):
    """A second oops is [#2]; the summary after it repeats the first one's registers."""
    case = "oopses_are_numbered"
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    result = vqemu.boot(test_image, cmdline=cmdline, devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        until=r"^ktest-done salt= result=pass$", log_path=log_dir / f"system.traps.{case}.log")
    first = result.expect(r"^int3: 0000 \[#1\] SMP NOPTI$")
    rip1 = re.compile(r"^RIP: .*$", re.MULTILINE).search(result.log, first.end())
    second = result.expect(r"^int3: 0000 \[#2\] SMP NOPTI$")
    rip2 = re.compile(r"^RIP: .*$", re.MULTILINE).search(result.log, second.end())
    end = re.compile(END_TRACE, re.MULTILINE).search(result.log, rip2.end())
    summary = re.compile(r"^RIP: .*$", re.MULTILINE).search(result.log, end.end()) if end else None
    if not (rip1 and rip2 and summary) or rip1.group(0) == rip2.group(0) or summary.group(0) != rip1.group(0):
        raise vqemu.BootFailure("failed", "second oops summary does not show the first oops", result)
    result.expect(rf"^ok 1 - traps_crash\.{case}$")
    print(f"  {case}: ok")


def wait_for(m, pattern, pos, seconds):
    """The first match of pattern after pos within seconds, or None; unlike
    Machine.expect, running out of time does not end the boot."""
    regex = re.compile(pattern, re.MULTILINE)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        m._read()
        found = regex.search(m.log, pos)
        if found:
            return found
        time.sleep(0.05)
    return None


class Monitored:
    """A boot with QEMU's monitor on a socket, for sending "nmi"."""

    def __init__(self, image, cmdline, devices, timeout, log_path):
        self.m = vqemu.Machine(image, cmdline=cmdline, devices=devices, timeout=timeout, log_path=log_path)
        self.tmpdir = tempfile.TemporaryDirectory(prefix="traps-")
        self.sock_path = Path(self.tmpdir.name) / "monitor.sock"
        self.m.command[self.m.command.index("-monitor") + 1] = f"unix:{self.sock_path},server=on,wait=off"
        self.deadline = time.monotonic() + timeout * self.m.scale
        self.mon = None

    def __enter__(self):
        self.m.start()
        return self

    def __exit__(self, *exc):
        if self.mon:
            self.mon.close()
        self.m.__exit__(*exc)
        self.tmpdir.cleanup()

    def send_nmis_until(self, pattern, pos):
        """Send NMIs until pattern shows up after pos (an NMI that comes
        before the gates are installed is ignored)."""
        if self.mon is None:
            while not self.sock_path.exists() and time.monotonic() < self.deadline:
                time.sleep(0.05)
            self.mon = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.mon.connect(str(self.sock_path))
        while time.monotonic() < self.deadline:
            self.mon.sendall(b"nmi\n")
            found = wait_for(self.m, pattern, pos, 2 * self.m.scale)
            if found:
                return found
        raise vqemu.BootFailure("timeout", f"no match for {pattern!r} after NMIs", self.m.stop("time limit"))


def nmi_from_monitor(test_image, log_dir, timeout):
    """QEMU's "nmi" command reaches the handler, which reports and returns.
    (A panicked system has its local APIC off, so the test waits in a case.)"""
    case = "unknown_nmis_are_reported"
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    with Monitored(test_image, cmdline, [vqemu.DEBUG_EXIT_DEVICE], timeout,
                   log_dir / f"system.traps.{case}.log") as b:
        pos = b.m.expect(r"^traps: waiting for NMIs$").end()
        for _ in range(2):
            found = b.send_nmis_until(NMI_REPORT, pos)
            found = wait_for(b.m, r"^Dazed and confused, but trying to continue$", found.end(), 5 * b.m.scale)
            if found is None:
                raise vqemu.BootFailure("failed", "NMI report incomplete", b.m.stop("NMI report incomplete"))
            pos = found.end()
        b.m.expect(rf"^ok 1 - traps_crash\.{case}$")
        result = b.m.stop()
    result.expect_not(vqemu.PANIC_TEXT)
    print(f"  nmi: ok ({len(re.findall(NMI_REPORT, result.log, re.MULTILINE))} reports)")


def nmi_case(test_image, case, log_dir, timeout):
    ready, lines, panic = NMI_CASES[case]
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    with Monitored(test_image, cmdline, [vqemu.DEBUG_EXIT_DEVICE], timeout,
                   log_dir / f"system.traps.{case}.log") as b:
        pos = b.m.expect(ready).end()
        b.send_nmis_until(PANIC_END.format(re.escape(panic)), pos)
        result = b.m.stop()
    check_lines(result, lines)
    print(f"  {case}: ok")


def nested_nmi(test_image, log_dir, timeout):
    """An NMI that arrives while the handler runs makes it run once more."""
    case = "nested_nmi_repeats_the_handler"
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    with Monitored(test_image, cmdline, [vqemu.DEBUG_EXIT_DEVICE], timeout,
                   log_dir / f"system.traps.{case}.log") as b:
        pos = b.m.expect(r"^traps: waiting for an NMI$").end()
        found = b.send_nmis_until(r"^traps: first NMI handler run waits$", pos)
        # Blocked until the handler's first IRET: this one stays pending and nests.
        b.mon.sendall(b"nmi\n")
        b.m.expect(rf"^ok 1 - traps_crash\.{case}$")
        b.m.expect(r"^ktest-done salt= result=pass$")
        result = b.m.stop()
    result.expect_not(vqemu.PANIC_TEXT)
    print(f"  {case}: ok")


def nmi_in_user_mode(test_image, log_dir, timeout):
    """An NMI that interrupts ring 3 is handled on the task stack and returns there."""
    case = "nmi_from_user_mode_returns"
    cmdline = f"{vqemu.EARLY_CONSOLE} ktest.filter=traps_crash.{case} ktest.crash panic=0"
    with Monitored(test_image, cmdline, [vqemu.DEBUG_EXIT_DEVICE], timeout,
                   log_dir / f"system.traps.{case}.log") as b:
        pos = b.m.expect(r"^traps: waiting in user mode for an NMI$").end()
        b.send_nmis_until(r"^ktest-done salt= result=", pos)
        result = b.m.stop()
    result.expect(rf"^ok 1 - traps_crash\.{case}$")
    result.expect_not(vqemu.PANIC_TEXT)
    print(f"  {case}: ok")


def check(image, log_path, timeout):
    image = Path(image)
    test_image = image.with_name(image.name + "-test") if not image.name.endswith("-test") else image
    log_dir = Path(log_path).parent
    for case in CASES:
        crash_case(test_image, case, log_dir, timeout)
    oops_numbering(test_image, log_dir, timeout)
    for case in NMI_CASES:
        nmi_case(test_image, case, log_dir, timeout)
    nested_nmi(test_image, log_dir, timeout)
    nmi_in_user_mode(test_image, log_dir, timeout)
    nmi_from_monitor(test_image, log_dir, timeout)


if __name__ == "__main__":
    sys.exit(vqemu.system_test_main("traps", check, default_timeout=60))
