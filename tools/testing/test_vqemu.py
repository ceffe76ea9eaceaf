#!/usr/bin/python3
"""Tests of the QEMU harness: TAP parsing and verdicts on canned serial
logs, the QEMU command line, and the watchdog driven by a stand-in QEMU."""

import contextlib
import io
import os
import re
import signal
import sys
import tempfile
import textwrap
import time
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import vqemu  # noqa: E402

SALT = "0badc0ffee123456"

GOOD_LOG = (
    "\x1bc\x1b[?7l\x1b[2J\x1b[0mSeaBIOS (version 1.16.2)\r\n"
    "Booting from ROM..TAP version 13\r\n"
    "1..3\r\n"
    "Vatok: some kernel line in between\r\n"
    "ok 1 - alloc.basic\r\n"
    "ok 2 - alloc.zero_size\r\n"
    "ok 3 - list.splice # SKIP needs two CPUs\r\n"
    "# ktest: 2 passed, 0 failed, 1 skipped\r\n"
    f"ktest-done salt={SALT} result=pass\r\n"
)

FAIL_LOG = textwrap.dedent(f"""\
    TAP version 13
    1..3
    ok 1 - alloc.basic
    # alloc.zero_size: mm/slab.cpp:40: EXPECT_EQ(p, nullptr): 0xffff8880 != 0
    # alloc.zero_size: mm/slab.cpp:41: EXPECT_TRUE(empty)
    not ok 2 - alloc.zero_size
    # list.splice: lock held after test
    not ok 3 - list.splice
    # ktest: 1 passed, 2 failed, 0 skipped
    ktest-done salt={SALT} result=fail
    """)


def log_of(text: str) -> str:
    return vqemu.clean_serial(text.encode())


class ParseTapTest(unittest.TestCase):
    def test_interleaved_log_with_firmware_and_crlf(self):
        rep = vqemu.parse_tap(log_of(GOOD_LOG))
        self.assertTrue(rep.version_seen)
        self.assertEqual(rep.plan, 3)
        self.assertEqual([c.name for c in rep.cases], ["alloc.basic", "alloc.zero_size", "list.splice"])
        self.assertEqual(rep.skipped[0].skip, "needs two CPUs")
        self.assertEqual((len(rep.passed), len(rep.failed)), (2, 0))
        self.assertEqual((rep.marker_salt, rep.marker_result), (SALT, "pass"))
        self.assertEqual(rep.problems, [])

    def test_diagnostics_go_to_their_case(self):
        rep = vqemu.parse_tap(FAIL_LOG)
        self.assertEqual([c.name for c in rep.failed], ["alloc.zero_size", "list.splice"])
        self.assertEqual(len(rep.failed[0].diagnostics), 2)
        self.assertIn("EXPECT_TRUE(empty)", rep.failed[0].diagnostics[1])
        self.assertEqual(rep.failed[1].diagnostics, ["# list.splice: lock held after test"])
        self.assertEqual(rep.cases[0].diagnostics, [])

    def test_named_diagnostic_after_its_result(self):
        rep = vqemu.parse_tap("TAP version 13\n1..1\nnot ok 1 - a.b\n# a.b: late detail\n")
        self.assertEqual(rep.cases[0].diagnostics, ["# a.b: late detail"])

    def test_numbering_gaps_are_reported(self):
        rep = vqemu.parse_tap("TAP version 13\n1..3\nok 1 - a.a\nok 3 - a.c\n")
        self.assertEqual(len(rep.problems), 1)


class JudgeKtestTest(unittest.TestCase):
    def judge(self, log, outcome="exited", status=33, salt=SALT):
        return vqemu.judge_ktest(log_of(log), outcome, status, salt, "reason")

    def test_verdicts(self):
        good = GOOD_LOG
        cases = [
            ("all ok", good, "exited", 33, SALT, "pass"),
            ("salt echoed without leading zero", good.replace(SALT, SALT.lstrip("0")), "exited", 33, SALT, "pass"),
            ("failing cases", FAIL_LOG, "exited", 35, SALT, "failed"),
            ("failing case but exit 33", FAIL_LOG, "exited", 33, SALT, "failed"),
            ("marker says fail, no case failed", good.replace("result=pass", "result=fail"), "exited", 35, SALT, "failed"),
            ("marker pass but exit 35", good, "exited", 35, SALT, "failed"),
            ("stale log of another run", good, "exited", 33, "1234", "incomplete"),
            ("marker missing", good.replace("ktest-done", "ktest-dne"), "exited", 33, SALT, "incomplete"),
            ("fewer results than planned", good.replace("1..3", "1..4"), "exited", 33, SALT, "incomplete"),
            ("no plan", good.replace("1..3\r\n", ""), "exited", 33, SALT, "incomplete"),
            ("bail out", good.replace("# ktest:", "Bail out! no memory\r\n# ktest:"), "exited", 33, SALT, "incomplete"),
            ("duplicate number", good.replace("ok 2 -", "ok 1 -"), "exited", 33, SALT, "incomplete"),
            ("image without suites", f"TAP version 13\n1..0\nktest-done salt={SALT} result=pass\n", "exited", 33, SALT, "pass"),
            ("triple fault under -no-reboot", "TAP version 13\n1..3\nok 1 - a.b\n", "exited", 0, SALT, "reset"),
            ("marker then reset", good, "exited", 0, SALT, "reset"),
            ("panic", "TAP version 13\n1..3\nKernel panic - not syncing: Fatal exception\n", "panic", None, SALT, "panic"),
            ("panic before a reset", "Kernel panic - not syncing: x\n", "exited", 0, SALT, "panic"),
            ("hang", "TAP version 13\n1..3\nok 1 - a.b\n", "timeout", None, SALT, "timeout"),
            ("QEMU did not start", "", "error", 1, SALT, "error"),
        ]
        for name, log, outcome, status, salt, expected in cases:
            with self.subTest(name):
                verdict = self.judge(log, outcome, status, salt)
                self.assertEqual(verdict.classification, expected, verdict.reason)
                self.assertEqual(verdict.passed, expected == "pass")

    def test_filter_that_selects_nothing_fails(self):
        log = f"TAP version 13\n1..0\nktest-done salt={SALT} result=pass\n"
        v = vqemu.judge_ktest(log, "exited", 33, SALT, filtered=True)
        self.assertEqual(v.classification, "failed")

    def test_panic_reason_is_the_panic_line(self):
        v = self.judge("ok 1 - a.b\nKernel panic - not syncing: Attempted to kill init!\n", "panic", None)
        self.assertEqual(v.reason, "Kernel panic - not syncing: Attempted to kill init!")


class SerialTextTest(unittest.TestCase):
    def test_cleaning(self):
        cases = [
            (b"\x1bc\x1b[?7l\x1b[2Jabc\r\n", "abc\n"),
            (b"Booting from ROM..Vatok version 6\r\n", "Booting from ROM..\nVatok version 6\n"),
            (b"Booting from ROM...Vatok\r\n", "Booting from ROM...\nVatok\n"),
            (b"Booting from ROM..\r\nx\n", "Booting from ROM..\nx\n"),
            (b"a\rb\xff\n", "a\nb\ufffd\n"),
        ]
        for raw, text in cases:
            with self.subTest(raw=raw):
                self.assertEqual(vqemu.clean_serial(raw), text)

    def test_kernel_address_pattern(self):
        line = "RIP: 0010:[<ffffffff8100abcd>] 0xffffffff81234567 ffffffff7fffffff 0xffff888000000000"
        found = [m.group(1) for m in vqemu._KERNEL_ADDR.finditer(line)]
        self.assertEqual(found, ["ffffffff8100abcd", "ffffffff81234567"])


class QemuCommandTest(unittest.TestCase):
    def test_fixed_machine_options(self):
        cmd = vqemu.qemu_command("bz", accel="tcg", serial="/tmp/s.log")
        text = " ".join(cmd)
        for opt in ("-machine q35", "-m 512M", "-nographic", "-display none", "-no-reboot",
                    "-accel tcg -cpu max", "-monitor none", "-kernel bz"):
            self.assertIn(opt, text)
        self.assertNotIn("-append", cmd)
        self.assertIn("-accel kvm -cpu host", " ".join(vqemu.qemu_command("bz", accel="kvm", serial="x")))
        # Built-in devices' settings: each its own -global, none by default.
        self.assertNotIn("-global", cmd)
        cmd = vqemu.qemu_command("bz", serial="x", globals_=["hpet.msi=on", "hpet.timers=5"])
        self.assertEqual([cmd[i + 1] for i, a in enumerate(cmd) if a == "-global"], ["hpet.msi=on", "hpet.timers=5"])

    def test_paths_with_commas_stay_one_value(self):
        cmd = vqemu.qemu_command("bz", serial="/tmp/a,b.log", disks=["/d/x,format=qcow2"],
                                 cmdline="a=1 b=2", gdb=True, devices=["isa-debug-exit"])
        self.assertIn("file,id=vserial,path=/tmp/a,,b.log", cmd)
        self.assertIn("file=/d/x,,format=qcow2,format=raw,if=ide,index=0", cmd)
        self.assertEqual(cmd[cmd.index("-append") + 1], "a=1 b=2")
        self.assertEqual(cmd[-2:], ["-s", "-S"])
        self.assertEqual(cmd[cmd.index("-device") + 1], "isa-debug-exit")

    def test_interactive_serial_on_stdio(self):
        cmd = vqemu.qemu_command("bz", serial=None)
        self.assertEqual(cmd[cmd.index("-serial") + 1], "mon:stdio")

    def test_accel_and_scale_from_environment(self):
        with mock.patch.dict(os.environ, {"VATOK_ACCEL": "tcg"}, clear=False):
            os.environ.pop("VATOK_TIMEOUT_SCALE", None)
            self.assertEqual(vqemu.detect_accel(), "tcg")
            self.assertEqual(vqemu.detect_accel("kvm"), "kvm")
            self.assertEqual(vqemu.timeout_scale("tcg"), vqemu.TCG_DEFAULT_SCALE)
            self.assertEqual(vqemu.timeout_scale("kvm"), 1.0)
        with mock.patch.dict(os.environ, {"VATOK_TIMEOUT_SCALE": "2.5"}):
            self.assertEqual(vqemu.timeout_scale("tcg"), 2.5)
        with mock.patch.dict(os.environ, {}):
            os.environ.pop("VATOK_ACCEL", None)
            with mock.patch.object(vqemu, "hardware_virtualization", return_value=False), \
                 mock.patch.object(vqemu, "kvm_usable", return_value=True):
                self.assertEqual(vqemu.accel_choice()[0], "tcg")
            with mock.patch.object(vqemu, "hardware_virtualization", return_value=True), \
                 mock.patch.object(vqemu, "kvm_usable", return_value=False):
                self.assertEqual(vqemu.accel_choice()[0], "tcg")
            with mock.patch.object(vqemu, "hardware_virtualization", return_value=True), \
                 mock.patch.object(vqemu, "kvm_usable", return_value=True):
                self.assertEqual(vqemu.accel_choice()[0], "kvm")
        with mock.patch.dict(os.environ, {"VATOK_ACCEL": "xen"}):
            with self.assertRaises(SystemExit):
                vqemu.detect_accel()

    def test_filter_rejects_command_line_injection(self):
        for bad in ("a b", "a.b panic=1", "x;y", "", "a,,b"):
            with self.subTest(bad):
                self.assertIsNone(vqemu._FILTER.match(bad))
        for good in ("alloc", "alloc.basic", "alloc.*,list", "*"):
            self.assertIsNotNone(vqemu._FILTER.match(good))


# A stand-in for qemu-system-x86_64: writes a script of serial output to the
# chardev file, then exits or hangs.  It also starts a child that must die
# with it, to check that the whole process group is ended.
FAKE_QEMU = r'''#!/usr/bin/python3
import os, subprocess, sys, time
args = sys.argv[1:]
path = next(a.split("path=", 1)[1].replace(",,", ",") for a in args if a.startswith("file,id=vserial"))
script = os.environ["FAKE_QEMU_SCRIPT"]
child = subprocess.Popen(["sleep", "300"])
open(os.environ["FAKE_QEMU_CHILD"], "w").write(str(child.pid))
with open(path, "ab", buffering=0) as serial:
    for step in script.split("|"):
        if step.startswith("sleep "):
            time.sleep(float(step[6:]))
        elif step.startswith("exit "):
            sys.exit(int(step[5:]))
        elif step == "hang":
            time.sleep(300)
        elif step == "chatter":
            while True:
                serial.write(b"tick\r\n"); time.sleep(0.1)
        else:
            serial.write(step.encode() + b"\r\n")
'''


class WatchdogTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        tmp = Path(self.tmp.name)
        fake = tmp / "fake-qemu"
        fake.write_text(FAKE_QEMU)
        fake.chmod(0o755)
        self.image = tmp / "bzImage"
        self.image.write_bytes(b"\0")
        self.child_file = tmp / "child.pid"
        patcher = mock.patch.object(vqemu, "QEMU", str(fake))
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(self.tmp.cleanup)

    def boot(self, script, **kw):
        env = {"FAKE_QEMU_SCRIPT": script, "FAKE_QEMU_CHILD": str(self.child_file),
               "VATOK_ACCEL": "tcg", "VATOK_TIMEOUT_SCALE": "1"}
        with mock.patch.dict(os.environ, env):
            start = time.monotonic()
            result = vqemu.boot(self.image, **kw)
            return result, time.monotonic() - start

    def assert_group_gone(self):
        pid = int(self.child_file.read_text())
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
        self.fail("a child of QEMU outlived it")

    def test_exit_status_is_reported(self):
        r, _ = self.boot("hello|exit 33", timeout=10)
        self.assertEqual((r.classification, r.exit_status), ("exited", 33))
        self.assertEqual(r.log, "hello\n")

    def test_until_stops_qemu_and_its_group(self):
        banner = re.compile(r"^Vatok version ", re.MULTILINE)
        r, took = self.boot("booting|Vatok version 6.1.83-2.zq5-secure (x)|hang",
                            timeout=20, until=banner)
        self.assertEqual(r.classification, "matched")
        self.assertEqual(r.expect(banner).start(), len("booting\n"))
        r.expect_not(r"^Kernel panic")
        self.assertIsNone(r.exit_status)
        self.assertLess(took, 10)
        self.assert_group_gone()

    def test_silence_watchdog(self):
        r, took = self.boot("one line|hang", timeout=30, silence=1)
        self.assertEqual(r.classification, "timeout")
        self.assertIn("no serial output", r.reason)
        self.assertLess(took, 10)
        self.assert_group_gone()
        with self.assertRaises(vqemu.BootFailure) as ctx:
            r.expect("never")
        self.assertEqual(ctx.exception.kind, "timeout")

    def test_total_limit_despite_output(self):
        r, took = self.boot("chatter", timeout=1.5, silence=1)
        self.assertEqual(r.classification, "timeout")
        self.assertIn("time limit", r.reason)
        self.assertLess(took, 10)

    def test_panic_ends_the_boot_after_the_backtrace(self):
        r, took = self.boot("Kernel panic - not syncing: oops|Call Trace:| ffffffff81000000|hang", timeout=60)
        self.assertEqual(r.classification, "panic")
        self.assertIn("Call Trace:", r.log)
        self.assertLess(took, 15)

    def test_exit_without_expected_output_is_a_reset(self):
        r, _ = self.boot("booting|exit 0", timeout=10, until="never")
        with self.assertRaises(vqemu.BootFailure) as ctx:
            r.expect("never")
        self.assertEqual(ctx.exception.kind, "reset")
        self.assertIn("booting", r.report())

    def test_ktest_command_end_to_end(self):
        # The stand-in prints whatever salt it was given on its command line.
        script = ("TAP version 13|1..1|ok 1 - a.b|ktest-done salt=SALT result=pass|exit 33")
        log = Path(self.tmp.name) / "k.log"
        wrapper = Path(self.tmp.name) / "salt-qemu"
        wrapper.write_text("#!/bin/sh\n"
                           "salt=$(printf '%s\\n' \"$@\" | sed -n 's/.*ktest.salt=\\([0-9a-f]*\\).*/\\1/p')\n"
                           f"FAKE_QEMU_SCRIPT=$(echo \"$FAKE_QEMU_SCRIPT\" | sed \"s/SALT/$salt/\") "
                           f"exec {vqemu.QEMU} \"$@\"\n")
        wrapper.chmod(0o755)
        env = {"FAKE_QEMU_SCRIPT": script, "FAKE_QEMU_CHILD": str(self.child_file),
               "VATOK_ACCEL": "tcg", "VATOK_TIMEOUT_SCALE": "1"}
        with mock.patch.dict(os.environ, env), mock.patch.object(vqemu, "QEMU", str(wrapper)), \
                contextlib.redirect_stdout(io.StringIO()) as out:
            ok = vqemu.main(["ktest", "--image", str(self.image), "--log", str(log), "--filter", "a.*"])
            env["FAKE_QEMU_SCRIPT"] = script.replace("SALT", "1234")
            with mock.patch.dict(os.environ, env):
                stale = vqemu.main(["ktest", "--image", str(self.image), "--log", str(log)])
        self.assertEqual((ok, stale), (0, 1), out.getvalue())
        self.assertIn("FAIL (incomplete)", out.getvalue())


if __name__ == "__main__":
    unittest.main()
