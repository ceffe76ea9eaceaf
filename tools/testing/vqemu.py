#!/usr/bin/python3
"""Boot Vatok images under QEMU: one tool for developers, CTest and CI.

Subcommands:
  run    interactive boot, serial console on this terminal (`make run`)
  ktest  boot the test image, parse its TAP report and give a verdict

As a module it gives system tests `boot()` / `Machine` and `expect()`.

Every automated boot sends the serial port to a log file, never needs a
terminal, and is watched: a boot ends as a timeout when the serial port
stays silent too long or the total limit is reached, and QEMU's whole
process group is killed.  Time limits are written for KVM; under TCG they
are multiplied by a scale factor (VATOK_TIMEOUT_SCALE, default 5).
"""

import argparse
import ctypes
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable, List, Optional, Sequence, Tuple

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import initramfs as initramfs_builder  # noqa: E402

REPO_ROOT = Path(__file__).resolve().parents[2]
QEMU = "qemu-system-x86_64"

# The test image reports its verdict through this device: 0x10 -> 33, 0x11 -> 35.
DEBUG_EXIT_DEVICE = "isa-debug-exit,iobase=0xf4,iosize=0x04"
KTEST_PASS_STATUS = 33
KTEST_FAIL_STATUS = 35

PANIC_TEXT = "Kernel panic - not syncing"
# The fatal report of an exception that arrives before the trap handlers exist.
EARLY_PANIC_TEXT = "PANIC: early exception"


def has_panic(text: str) -> bool:
    return PANIC_TEXT in text or EARLY_PANIC_TEXT in text
TCG_DEFAULT_SCALE = 5.0
DEFAULT_SILENCE = 60.0      # seconds without serial output (before scaling)
PANIC_GRACE = 3.0           # keep reading this long after a panic for its backtrace
VERDICT_GRACE = 10.0        # time for QEMU to exit after the success/failure marker

GDB_PORT = 1234

# Test boots log everything the kernel says from its first line on, so that
# an early panic still shows up in the serial log.
EARLY_CONSOLE = "earlyprintk=serial,ttyS0,115200"


# --------------------------------------------------------------------------
# Accelerator, time limits, QEMU command line

def kvm_usable() -> bool:
    """True when /dev/kvm can really be opened read-write (not just exists)."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    os.close(fd)
    return True


def hardware_virtualization() -> bool:
    """True when the processor advertises VMX or SVM.  Without them /dev/kvm
    can still open (a nested software virtualizer), but guests then run far
    slower than under TCG, so such a /dev/kvm is not used by default."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = line.split(":", 1)[1].split()
                    return "vmx" in flags or "svm" in flags
    except OSError:
        pass
    return False


def accel_choice(forced: Optional[str] = None) -> tuple:
    """The accelerator to use and the reason for it, as (accel, reason)."""
    choice = forced or os.environ.get("VATOK_ACCEL", "")
    if choice:
        if choice not in ("kvm", "tcg"):
            raise SystemExit(f"vqemu: accelerator must be kvm or tcg, not {choice!r}")
        return choice, "forced" if forced else "VATOK_ACCEL"
    if not hardware_virtualization():
        return "tcg", "no vmx/svm in the processor flags"
    if not kvm_usable():
        return "tcg", "/dev/kvm does not open"
    return "kvm", "vmx/svm present and /dev/kvm opens"


def detect_accel(forced: Optional[str] = None) -> str:
    return accel_choice(forced)[0]


def timeout_scale(accel: str) -> float:
    env = os.environ.get("VATOK_TIMEOUT_SCALE")
    if env:
        try:
            scale = float(env)
        except ValueError:
            raise SystemExit(f"vqemu: VATOK_TIMEOUT_SCALE is not a number: {env!r}")
        if scale <= 0:
            raise SystemExit("vqemu: VATOK_TIMEOUT_SCALE must be positive")
        return scale
    return 1.0 if accel == "kvm" else TCG_DEFAULT_SCALE


def _qemu_opt(value: str) -> str:
    """Escape a value for a comma-separated QEMU option list."""
    return str(value).replace(",", ",,")


def disk_format(path: str) -> str:
    # Always name the format: letting QEMU probe a raw image lets the guest
    # turn it into a qcow2 header that points at any host file.
    return "qcow2" if str(path).endswith(".qcow2") else "raw"


def qemu_command(image, *, cmdline: str = "", initrd: Optional[str] = None,
                 disks: Sequence[str] = (), devices: Sequence[str] = (),
                 mem: str = "512M", smp: int = 1, accel: str = "tcg",
                 serial: Optional[str] = None, gdb: bool = False,
                 cpu: Optional[str] = None, machine: str = "q35",
                 rtc_base: Optional[str] = None, globals_: Sequence[str] = (),
                 icount: bool = False) -> List[str]:
    """QEMU argv.  `serial` is a log file path; None puts the serial port
    (multiplexed with the monitor) on stdio for interactive use.  `cpu` is
    a QEMU processor model with its options; by default the host's under
    KVM and the most capable one under TCG.  `machine` is the board ("q35",
    or "pc" for the i440FX chipset).  `rtc_base` starts the CMOS clock at
    that UTC date and time (QEMU's -rtc base=).  `globals_` are QEMU
    -global settings of built-in devices ("hpet.msi=on").  `icount` (TCG
    only) makes guest time advance by executed instructions, one nanosecond
    each, and never wait for the host: figures read from the time-stamp
    counter then count instructions, whatever the host's load."""
    cmd = [QEMU, "-machine", machine, "-m", str(mem), "-smp", str(smp)]
    if accel == "kvm":
        cmd += ["-accel", "kvm", "-cpu", cpu or "host"]
    else:
        cmd += ["-accel", "tcg", "-cpu", cpu or "max"]
        if icount:
            cmd += ["-icount", "shift=0,sleep=off"]
    cmd += ["-nographic", "-display", "none", "-no-reboot", "-nic", "none"]
    if rtc_base:
        cmd += ["-rtc", f"base={rtc_base}"]
    if serial is None:
        cmd += ["-serial", "mon:stdio"]
    else:
        cmd += ["-chardev", f"file,id=vserial,path={_qemu_opt(serial)}",
                "-serial", "chardev:vserial", "-monitor", "none", "-parallel", "none"]
    cmd += ["-kernel", str(image)]
    if cmdline:
        cmd += ["-append", cmdline]
    if initrd:
        cmd += ["-initrd", str(initrd)]
    for index, disk in enumerate(disks):
        # On q35 if=ide means the chipset's own AHCI controller.
        cmd += ["-drive", f"file={_qemu_opt(disk)},format={disk_format(disk)},if=ide,index={index}"]
    for dev in devices:
        cmd += ["-device", dev]
    for setting in globals_:
        cmd += ["-global", setting]
    if gdb:
        cmd += ["-s", "-S"]
    return cmd


def shell_join(argv: Iterable) -> str:
    return " ".join(shlex.quote(str(a)) for a in argv)


# --------------------------------------------------------------------------
# Paths

def find_build_dir(image) -> Path:
    """The CMake build directory an image belongs to (else build/)."""
    for parent in Path(image).resolve().parents:
        if (parent / "CMakeCache.txt").exists():
            return parent
    return REPO_ROOT / "build"


def find_kernel_elf(image) -> Optional[Path]:
    """The ELF with symbols for a bzImage: bzImage -> vmvatok, bzImage-test -> vmvatok-test."""
    image = Path(image).resolve()
    name = image.name
    elf_name = "vmvatok" + name[len("bzImage"):] if name.startswith("bzImage") else name
    for parent in [image.parent, *image.parent.parents][:5]:
        candidate = parent / elf_name
        if candidate.is_file() and candidate != image:
            return candidate
    candidate = REPO_ROOT / "build" / elf_name
    return candidate if candidate.is_file() else None


def display_path(path) -> str:
    """A path as a developer would type it from the repository root."""
    path = Path(path).resolve()
    try:
        return str(path.relative_to(REPO_ROOT))
    except ValueError:
        return str(path)


def repo_command(argv: Sequence[str]) -> str:
    """A command line to paste into a shell, starting from the repository root."""
    text = shell_join(argv)
    if Path.cwd().resolve() != REPO_ROOT:
        text = f"cd {shlex.quote(str(REPO_ROOT))} && {text}"
    return text


# --------------------------------------------------------------------------
# Serial text

_ANSI = re.compile(r"\x1b(?:\[[0-?]*[ -/]*[@-~]|[@-Z\\-_c])")
# SeaBIOS ends its last message without a newline, so the kernel's first
# line would otherwise be glued to it.
_FIRMWARE_TAIL = re.compile(r"(Booting from ROM\.+)(?![.\n])")
# The kernel log's time stamp in front of each line ("printk.time"): tests
# match the message itself.
_PRINTK_TIME = re.compile(r"^\[ *\d+\.\d{6}\] ", re.MULTILINE)


def clean_serial(raw: bytes) -> str:
    """Serial bytes as text lines: no CR, no terminal escapes, firmware split off."""
    text = raw.decode("utf-8", errors="replace")
    text = _ANSI.sub("", text)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    text = _FIRMWARE_TAIL.sub(r"\1\n", text)
    return _PRINTK_TIME.sub("", text)


def log_tail(text: str, lines: int = 40) -> List[str]:
    return text.rstrip("\n").split("\n")[-lines:] if text.strip() else []


_KERNEL_ADDR = re.compile(r"(?<![0-9a-fA-F])(?:0x)?(ffffffff8[0-9a-f]{7})(?![0-9a-fA-F])", re.IGNORECASE)


def symbolize(lines: Sequence[str], elf) -> List[str]:
    """'0xaddr: function at file:line' for kernel text addresses in `lines`."""
    addrs = []
    for line in lines:
        for m in _KERNEL_ADDR.finditer(line):
            addr = "0x" + m.group(1).lower()
            if addr not in addrs:
                addrs.append(addr)
    if not addrs or elf is None:
        return []
    tool = shutil.which("llvm-addr2line-19") or shutil.which("llvm-symbolizer-19")
    if tool is None:
        return []
    argv = [tool, "-a", "-f", "-i", "-p", "-C"]
    argv += ["-e", str(elf)] if "addr2line" in tool else ["--output-style=GNU", f"--obj={elf}"]
    try:
        out = subprocess.run(argv + addrs, capture_output=True, text=True, timeout=30,
                             stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [l for l in out.stdout.splitlines() if l.strip()]


# --------------------------------------------------------------------------
# Running QEMU under a watchdog

def _regex(pattern, flags: int) -> "re.Pattern":
    return pattern if isinstance(pattern, re.Pattern) else re.compile(pattern, flags)


class BootFailure(AssertionError):
    """An expectation on a boot was not met; `kind` says how the boot ended."""

    def __init__(self, kind: str, message: str, result: "BootResult"):
        super().__init__(message)
        self.kind = kind
        self.result = result


# How a boot ended, as seen from outside:
#   matched  the awaited output appeared and QEMU was stopped by us
#   exited   QEMU exited on its own (exit_status says how)
#   timeout  silence or total time limit; QEMU killed
#   panic    the kernel panicked; QEMU killed after the backtrace
#   error    QEMU could not start the machine
OUTCOMES = ("matched", "exited", "timeout", "panic", "error")


@dataclass
class BootResult:
    log: str
    exit_status: Optional[int]
    classification: str
    reason: str
    command: List[str]
    log_path: Optional[Path]
    qemu_output: str = ""
    elapsed: float = 0.0
    image: Optional[str] = None

    def failure_kind(self) -> str:
        # QEMU leaving without the awaited output means the machine went
        # away: a triple fault or reboot under -no-reboot, or a power-off.
        return "reset" if self.classification == "exited" else self.classification

    def expect(self, pattern, flags: int = re.MULTILINE) -> "re.Match":
        """The first match of `pattern` in the serial log, or BootFailure."""
        regex = _regex(pattern, flags)
        m = regex.search(self.log)
        if m is None:
            raise BootFailure(self.failure_kind(),
                              f"no match for {regex.pattern!r} ({self.reason})", self)
        return m

    def expect_not(self, pattern, flags: int = re.MULTILINE) -> None:
        m = _regex(pattern, flags).search(self.log)
        if m is not None:
            raise BootFailure("failed", f"unexpected output {m.group(0)!r}", self)

    def report(self, lines: int = 40) -> str:
        """Log tail, symbolised addresses, QEMU's own messages and the command."""
        out = []
        if self.log_path:
            out.append(f"serial log: {self.log_path}")
        tail = log_tail(self.log, lines)
        out.append(f"--- last {len(tail)} lines of the serial log ---")
        out += ["  " + l for l in tail]
        elf = find_kernel_elf(self.image) if self.image else None
        syms = symbolize(tail, elf)
        if syms:
            out.append(f"--- kernel addresses ({display_path(elf)}) ---")
            out += ["  " + s for s in syms]
        if self.qemu_output.strip():
            out.append("--- QEMU ---")
            out += ["  " + l for l in self.qemu_output.strip().splitlines()[-20:]]
        if self.exit_status is not None:
            out.append(f"QEMU exit status: {self.exit_status}")
        out.append("qemu: " + shell_join(self.command))
        return "\n".join(out)


def _set_parent_death_signal():
    """Runs in the child before exec: QEMU dies with us even on SIGKILL."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG
    except Exception:
        pass


class Machine:
    """One QEMU boot with its serial port captured to a log file.

    Time limits (`timeout`, total; `silence`, without serial output) are in
    KVM seconds and are scaled for TCG.  Use as a context manager so QEMU is
    always ended:

        with Machine(image, cmdline="...") as m:
            m.expect(r"^login: ")
    """

    def __init__(self, image, cmdline: str = "", initramfs=None, disks: Sequence[str] = (),
                 devices: Sequence[str] = (), timeout: float = 60.0,
                 silence: Optional[float] = None, log_path=None, mem: str = "512M",
                 smp: int = 1, accel: Optional[str] = None, cpu: Optional[str] = None,
                 machine: str = "q35", rtc_base: Optional[str] = None, globals_: Sequence[str] = (),
                 panic_silence: Optional[float] = None, icount: bool = False):
        self.image = str(image)
        self.accel, self.accel_reason = accel_choice(accel)
        self.scale = timeout_scale(self.accel)
        self.total_limit = timeout * self.scale
        self.silence_limit = min(silence if silence is not None else DEFAULT_SILENCE, timeout) * self.scale
        # Quiet time after a panic that ends the boot; a panic that waits for
        # other processors on purpose asks for more, in guest time (scaled).
        self.panic_silence = PANIC_GRACE if panic_silence is None else panic_silence * self.scale
        self._tmpdir = tempfile.TemporaryDirectory(prefix="vqemu-")
        self._temporary_log = log_path is None
        if log_path is None:
            log_path = Path(self._tmpdir.name) / "serial.log"
        self.log_path = Path(log_path)
        self._initrd = self._prepare_initramfs(initramfs)
        self.command = qemu_command(self.image, cmdline=cmdline, initrd=self._initrd,
                                    disks=disks, devices=devices, mem=mem, smp=smp,
                                    accel=self.accel, serial=str(self.log_path), cpu=cpu,
                                    machine=machine, rtc_base=rtc_base, globals_=globals_,
                                    icount=icount)
        self.icount = icount and self.accel != "kvm"
        self._proc: Optional[subprocess.Popen] = None
        self._raw = b""
        self._clean_upto = 0    # bytes of _raw already in _clean_text
        self._clean_text = ""
        self._text = ""
        self._pos = 0           # where the next expect() starts looking
        self._result: Optional[BootResult] = None

    def _prepare_initramfs(self, initramfs) -> Optional[str]:
        if initramfs is None:
            return None
        src = Path(initramfs)
        if src.is_dir():
            out = Path(self._tmpdir.name) / "initramfs.cpio"
            initramfs_builder.write_archive(initramfs_builder.entries_from_dir(src), out)
            return str(out)
        if not src.is_file():
            raise SystemExit(f"vqemu: initramfs not found: {src}")
        return str(src)

    # -- life cycle

    def start(self) -> "Machine":
        if not Path(self.image).is_file():
            raise SystemExit(f"vqemu: image not found: {self.image} (build it first: make)")
        if shutil.which(QEMU) is None:
            raise SystemExit(f"vqemu: {QEMU} not found (Debian package qemu-system-x86)")
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.log_path.write_bytes(b"")
        self._qemu_out = open(Path(self._tmpdir.name) / "qemu.out", "w+b")
        self._start_time = time.monotonic()
        self._last_output = self._start_time
        self._proc = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                      stdout=self._qemu_out, stderr=subprocess.STDOUT,
                                      start_new_session=True,
                                      preexec_fn=_set_parent_death_signal)
        return self

    def __enter__(self) -> "Machine":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
        self._tmpdir.cleanup()

    def _kill(self) -> None:
        proc = self._proc
        if proc is None or proc.poll() is not None:
            return
        for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 10.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                return
            try:
                proc.wait(timeout=wait)
                return
            except subprocess.TimeoutExpired:
                continue

    def _finish(self, classification: str, reason: str) -> BootResult:
        if self._result is not None:
            return self._result
        # The exit status counts only when QEMU ended on its own.
        status = self._proc.poll()
        self._kill()
        self._read()
        self._qemu_out.seek(0)
        qemu_output = "".join(l for l in self._qemu_out.read().decode("utf-8", errors="replace")
                              .splitlines(keepends=True) if "terminating on signal" not in l)
        self._qemu_out.close()
        self._result = BootResult(log=self._text, exit_status=status,
                                  classification=classification, reason=reason,
                                  command=self.command,
                                  log_path=None if self._temporary_log else self.log_path,
                                  qemu_output=qemu_output,
                                  elapsed=time.monotonic() - self._start_time, image=self.image)
        return self._result

    def stop(self, reason: str = "stopped after the expected output") -> BootResult:
        """End QEMU (if still running) and return the result."""
        if self._proc is None:
            raise RuntimeError("machine was never started")
        return self._finish("matched", reason)

    # -- watching

    def _read(self) -> bool:
        try:
            with open(self.log_path, "rb") as f:
                f.seek(len(self._raw))
                new = f.read()
        except FileNotFoundError:
            return False
        if not new:
            return False
        self._raw += new
        # Clean complete lines once; only the unfinished last line is redone.
        end = self._raw.rfind(b"\n") + 1
        if end > self._clean_upto:
            self._clean_text += clean_serial(self._raw[self._clean_upto:end])
            self._clean_upto = end
        self._text = self._clean_text + clean_serial(self._raw[self._clean_upto:])
        return True

    @property
    def log(self) -> str:
        return self._text

    def _watch(self, done) -> Optional[BootResult]:
        """Poll until done(text) is true (returns None) or the boot ends
        (returns its result).  Panics end the boot once the backtrace is in."""
        panic_at = None
        while True:
            if self._result is not None:
                return self._result
            now = time.monotonic()
            if self._read():
                self._last_output = now
            if done(self._text):
                return None
            if self._proc.poll() is not None:
                self._read()
                if done(self._text):
                    return None
                if panic_at is not None or has_panic(self._text):
                    return self._finish("panic", "kernel panic")
                status = self._proc.returncode
                if status == 1 and not self._raw:
                    return self._finish("error", "QEMU could not start the machine")
                return self._finish("exited", f"QEMU exited with status {status}")
            if panic_at is None and has_panic(self._text):
                panic_at = now
            if panic_at is not None and (now - panic_at > PANIC_GRACE * self.scale * 3
                                         or now - self._last_output > self.panic_silence):
                return self._finish("panic", "kernel panic")
            if now - self._start_time > self.total_limit:
                return self._finish("timeout", f"time limit of {self.total_limit:.0f} s reached "
                                               f"({self.accel})")
            if now - self._last_output > self.silence_limit:
                return self._finish("timeout", f"no serial output for {self.silence_limit:.0f} s "
                                               f"({self.accel})")
            time.sleep(0.05)

    def expect(self, pattern, flags: int = re.MULTILINE) -> "re.Match":
        """Wait for `pattern` in serial output after the previous match.
        Raises BootFailure (kind timeout/panic/reset/error) if the boot ends first."""
        regex = _regex(pattern, flags)
        found = []

        def done(text):
            m = regex.search(text, self._pos)
            if m:
                found.append(m)
            return m is not None

        ended = self._watch(done)
        if ended is not None:
            kind = ended.failure_kind()
            raise BootFailure(kind, f"no match for {regex.pattern!r} ({ended.reason})", ended)
        self._pos = found[0].end()
        return found[0]

    def wait(self, until_exit_grace: Optional[float] = None, marker: Optional[str] = None) -> BootResult:
        """Let the boot run to its end: QEMU exit, panic or a time limit.
        Once `marker` appears in the log, QEMU gets only `until_exit_grace`
        (KVM) seconds more to exit."""
        if marker is not None and until_exit_grace is not None:
            self._watch(lambda text: marker in text)
            if self._result is None:
                self.total_limit = min(self.total_limit,
                                       time.monotonic() - self._start_time + until_exit_grace * self.scale)
        result = self._watch(lambda text: False)
        return result


def boot(image, cmdline: str = "", initramfs=None, disks: Sequence[str] = (),
         devices: Sequence[str] = (), timeout: float = 60.0, until=None, **kwargs) -> BootResult:
    """Boot `image` and return how it ended.

    With `until` (a regex), QEMU is stopped as soon as the serial output
    matches it (classification "matched"); otherwise the boot runs until QEMU
    exits, the kernel panics or a time limit is reached."""
    with Machine(image, cmdline=cmdline, initramfs=initramfs, disks=disks,
                 devices=devices, timeout=timeout, **kwargs) as m:
        if until is not None:
            try:
                m.expect(until)
            except BootFailure as failure:
                return failure.result
            return m.stop()
        return m.wait()


def _terminate_on_signal(signum, frame):
    # CTest or the user ending us: unwind so Machine.__exit__ kills QEMU.
    raise SystemExit(128 + signum)


def install_signal_handlers() -> None:
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _terminate_on_signal)


# --------------------------------------------------------------------------
# The in-kernel test report

_TAP_RESULT = re.compile(r"^(not ok|ok)\s+(\d+)(?:\s+-)?\s*([^#]*?)\s*(?:#\s*(.*))?$")
_TAP_PLAN = re.compile(r"^1\.\.(\d+)(?:\s*#.*)?$")
_MARKER = re.compile(r"^ktest-done salt=([0-9a-fA-F]+) result=(\w+)\s*$")


@dataclass
class TapCase:
    number: int
    name: str
    ok: bool
    skip: Optional[str] = None          # reason, when skipped
    diagnostics: List[str] = field(default_factory=list)


@dataclass
class TapReport:
    cases: List[TapCase] = field(default_factory=list)
    plan: Optional[int] = None
    version_seen: bool = False
    marker_salt: Optional[str] = None
    marker_result: Optional[str] = None
    bail_out: Optional[str] = None
    problems: List[str] = field(default_factory=list)   # malformed or out-of-order TAP

    @property
    def failed(self) -> List[TapCase]:
        return [c for c in self.cases if not c.ok]

    @property
    def skipped(self) -> List[TapCase]:
        return [c for c in self.cases if c.ok and c.skip is not None]

    @property
    def passed(self) -> List[TapCase]:
        return [c for c in self.cases if c.ok and c.skip is None]


def parse_tap(text: str) -> TapReport:
    """Pick the TAP report out of a serial log that may hold other kernel
    lines.  Diagnostics ("# ...") before a result belong to that result;
    "# name: ..." lines after it are attached by name."""
    rep = TapReport()
    pending: List[str] = []
    by_name = {}
    for line in text.split("\n"):
        line = line.rstrip()
        if line == "TAP version 13" or line.startswith("TAP version "):
            rep.version_seen = True
            continue
        m = _TAP_PLAN.match(line)
        if m:
            if rep.plan is not None:
                rep.problems.append(f"second plan line {line!r}")
            rep.plan = int(m.group(1))
            continue
        m = _TAP_RESULT.match(line)
        if m:
            number = int(m.group(2))
            directive = m.group(4) or ""
            skip = None
            if directive[:4].upper() == "SKIP":
                skip = directive[4:].strip() or "skipped"
            case = TapCase(number=number, name=m.group(3).strip(), ok=m.group(1) == "ok",
                            skip=skip, diagnostics=pending)
            pending = []
            expected = len(rep.cases) + 1
            if number != expected:
                rep.problems.append(f"test number {number} where {expected} was expected")
            rep.cases.append(case)
            by_name.setdefault(case.name, case)
            continue
        if line.startswith("# "):
            if line.startswith("# ktest:"):
                continue
            owner = line[2:].split(":", 1)[0]
            if owner in by_name and (not pending):
                by_name[owner].diagnostics.append(line)
            else:
                pending.append(line)
            continue
        if line.startswith("Bail out!"):
            rep.bail_out = line
            continue
        m = _MARKER.match(line)
        if m:
            rep.marker_salt, rep.marker_result = m.group(1), m.group(2)
    return rep


def _same_salt(a: Optional[str], b: str) -> bool:
    # Compared as numbers: the kernel may print a parsed salt without leading zeros.
    try:
        return a is not None and int(a, 16) == int(b, 16)
    except ValueError:
        return False


@dataclass
class KtestVerdict:
    classification: str     # pass, timeout, panic, reset, incomplete, failed, error
    reason: str
    tap: TapReport

    @property
    def passed(self) -> bool:
        return self.classification == "pass"


def judge_ktest(log: str, boot_outcome: str, exit_status: Optional[int], salt: str,
                boot_reason: str = "", filtered: bool = False) -> KtestVerdict:
    """The verdict on a test-image boot.  Passing needs all of: every result
    ok, as many results as planned, the marker with our salt saying pass, and
    QEMU's exit status 33 from the debug-exit device.  A filter that selects
    no case fails, so a mistyped rerun command cannot pass."""
    tap = parse_tap(log)
    if boot_outcome == "panic" or has_panic(log):
        line = next((l for l in log.split("\n") if has_panic(l)), "kernel panic")
        return KtestVerdict("panic", line.strip(), tap)
    if boot_outcome == "timeout":
        return KtestVerdict("timeout", boot_reason or "timeout", tap)
    if boot_outcome == "error":
        return KtestVerdict("error", boot_reason or "QEMU could not start the machine", tap)
    if exit_status not in (KTEST_PASS_STATUS, KTEST_FAIL_STATUS):
        # With -no-reboot a triple fault or reboot ends QEMU with status 0.
        return KtestVerdict("reset", f"QEMU exited with status {exit_status} without a verdict "
                                     f"(reset, triple fault or power-off)", tap)
    if tap.failed:
        names = ", ".join(c.name for c in tap.failed[:5])
        more = f" and {len(tap.failed) - 5} more" if len(tap.failed) > 5 else ""
        return KtestVerdict("failed", f"{len(tap.failed)} failed: {names}{more}", tap)
    if tap.bail_out:
        return KtestVerdict("incomplete", tap.bail_out, tap)
    if not tap.version_seen or tap.plan is None:
        return KtestVerdict("incomplete", "no TAP header or plan in the log", tap)
    if tap.problems:
        return KtestVerdict("incomplete", "malformed TAP: " + "; ".join(tap.problems[:3]), tap)
    if len(tap.cases) != tap.plan:
        return KtestVerdict("incomplete", f"{len(tap.cases)} results for a plan of {tap.plan}", tap)
    if tap.marker_salt is None:
        return KtestVerdict("incomplete", "no ktest-done marker", tap)
    if not _same_salt(tap.marker_salt, salt):
        return KtestVerdict("incomplete", f"marker salt {tap.marker_salt} is not this run's {salt}", tap)
    if tap.marker_result != "pass" or exit_status != KTEST_PASS_STATUS:
        return KtestVerdict("failed", f"test image reported result={tap.marker_result}, "
                                      f"exit status {exit_status}", tap)
    if tap.plan == 0 and filtered:
        return KtestVerdict("failed", "no test case matches the filter", tap)
    return KtestVerdict("pass", "all cases passed", tap)


def ktest_boot(image, suites: str, label: str, log_path, timeout: float, extra_cmdline: str = "",
               **machine_args) -> Tuple["BootResult", KtestVerdict]:
    """Boots the test image once with the given suites (a ktest.filter
    value) and a fresh salt, and judges it; a failed verdict raises
    BootFailure whose message starts with `label`.  machine_args go to
    Machine (mem, machine, ...)."""
    salt = secrets.token_hex(8)
    cmdline = f"{EARLY_CONSOLE} ktest.salt={salt} ktest.filter={suites} {extra_cmdline}".strip()
    m = Machine(image, cmdline=cmdline, devices=[DEBUG_EXIT_DEVICE], timeout=timeout, log_path=log_path,
                **machine_args)
    with m:
        result = m.wait(until_exit_grace=VERDICT_GRACE, marker="ktest-done ")
    verdict = judge_ktest(result.log, result.classification, result.exit_status, salt, result.reason,
                          filtered=True)
    if not verdict.passed:
        raise BootFailure(verdict.classification, f"{label}: {verdict.reason}", result)
    return result, verdict


# --------------------------------------------------------------------------
# Command line

_FILTER = re.compile(r"^[A-Za-z0-9_*.\-]+(,[A-Za-z0-9_*.\-]+)*$")


def _safe_name(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.\-]+", "_", text)[:80]


def cmd_ktest(args) -> int:
    if args.filter and not _FILTER.match(args.filter):
        print(f"vqemu: bad --filter {args.filter!r}: use suite or suite.case patterns, "
              f"comma separated, '*' allowed", file=sys.stderr)
        return 2
    install_signal_handlers()
    image = args.image
    salt = secrets.token_hex(8)
    cmdline = f"{EARLY_CONSOLE} ktest.salt={salt}"
    if args.filter:
        cmdline += f" ktest.filter={args.filter}"
    log_path = args.log or (find_build_dir(image) / "test-logs" /
                            (f"ktest-{_safe_name(args.filter)}.log" if args.filter else "ktest.log"))
    with Machine(image, cmdline=cmdline, devices=[DEBUG_EXIT_DEVICE], timeout=args.timeout,
                 log_path=log_path, accel=args.accel) as m:
        print(f"ktest: booting {display_path(image)} ({m.accel}: {m.accel_reason}; limits {m.total_limit:.0f} s total, "
              f"{m.silence_limit:.0f} s silent), serial log {log_path}", flush=True)
        result = m.wait(until_exit_grace=VERDICT_GRACE, marker="ktest-done ")
    verdict = judge_ktest(result.log, result.classification, result.exit_status, salt,
                          result.reason, filtered=bool(args.filter))
    tap = verdict.tap
    if args.verbose:
        for c in tap.cases:
            state = "ok" if c.ok else "not ok"
            print(f"  {state} {c.number} - {c.name}" + (f" # SKIP {c.skip}" if c.skip else ""))
    for c in tap.skipped:
        print(f"  skipped {c.name}: {c.skip}")
    counts = f"{len(tap.passed)} passed, {len(tap.failed)} failed, {len(tap.skipped)} skipped"
    if verdict.passed:
        print(f"ktest: PASS: {counts} ({result.elapsed:.1f} s)")
        return 0

    print(f"ktest: FAIL ({verdict.classification}): {verdict.reason}")
    print(f"ktest: {counts}" + (f" of {tap.plan} planned" if tap.plan is not None else ""))
    for c in tap.failed:
        print(f"--- not ok {c.number} - {c.name}")
        for d in c.diagnostics:
            print(f"  {d}")
    if (verdict.classification in ("panic", "timeout", "reset", "incomplete") and tap.cases
            and (tap.plan is None or len(tap.cases) < tap.plan)):
        last = tap.cases[-1]
        print(f"ktest: last reported case: {last.number} - {last.name}; "
              f"the trouble is in the case after it")
    print(result.report(40))

    script = display_path(Path(__file__))
    img = display_path(image)
    reruns = [c.name for c in tap.failed if c.name][:10] or ([args.filter] if args.filter else [None])
    print("--- rerun ---")
    for name in reruns:
        argv = [script, "ktest", "--image", img] + (["--filter", name] if name else [])
        print("  " + repo_command(argv))
    name = reruns[0]
    gdb_argv = [script, "run", "--image", img, "--device", DEBUG_EXIT_DEVICE, "--gdb",
                "--cmdline", EARLY_CONSOLE + (f" ktest.filter={name}" if name else "")]
    print("  under gdb: " + repo_command(gdb_argv))
    elf = find_kernel_elf(image)
    if elf:
        print(f"       then: gdb {shlex.quote(display_path(elf))} -ex 'target remote :{GDB_PORT}'")
    return 1


def cmd_run(args) -> int:
    accel, reason = accel_choice(args.accel)
    print(f"vqemu: accelerator {accel} ({reason})", file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix="vqemu-") as tmp:
        initrd = None
        if args.initramfs:
            src = Path(args.initramfs)
            if src.is_dir():
                initrd = Path(tmp) / "initramfs.cpio"
                initramfs_builder.write_archive(initramfs_builder.entries_from_dir(src), initrd)
            elif src.is_file():
                initrd = src
            else:
                print(f"vqemu: initramfs not found: {src}", file=sys.stderr)
                return 2
        if not Path(args.image).is_file():
            print(f"vqemu: image not found: {args.image} (build it first: make)", file=sys.stderr)
            return 2
        cmd = qemu_command(args.image, cmdline=args.cmdline, initrd=initrd, disks=args.disk,
                           devices=args.device, mem=args.mem, smp=args.smp, accel=accel,
                           serial=None, gdb=args.gdb, icount=args.icount)
        print(f"vqemu: {shell_join(cmd)}", file=sys.stderr)
        print("vqemu: serial console here; Ctrl-A X quits, Ctrl-A C toggles the QEMU monitor",
              file=sys.stderr)
        if args.gdb:
            elf = find_kernel_elf(args.image)
            elf_text = shlex.quote(display_path(elf)) if elf else "build/vmvatok"
            print(f"vqemu: waiting for gdb on :{GDB_PORT}; in another terminal:\n"
                  f"  gdb {elf_text} -ex 'target remote :{GDB_PORT}'", file=sys.stderr)
        sys.stderr.flush()
        old = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            return subprocess.call(cmd, preexec_fn=_set_parent_death_signal)
        finally:
            signal.signal(signal.SIGINT, old)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="vqemu.py", description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    run = sub.add_parser("run", help="interactive boot with the serial console on this terminal")
    run.add_argument("--image", required=True, help="bzImage to boot")
    run.add_argument("--cmdline", default="", help="kernel command line")
    run.add_argument("--initramfs", help="directory (packed as cpio newc) or archive file")
    run.add_argument("--disk", action="append", default=[], help="disk image on the AHCI controller (repeatable)")
    run.add_argument("--device", action="append", default=[], help="extra QEMU -device argument (repeatable)")
    run.add_argument("--mem", default="512M")
    run.add_argument("--smp", type=int, default=1)
    run.add_argument("--gdb", action="store_true", help=f"stop at the first instruction, gdb stub on :{GDB_PORT}")
    run.add_argument("--icount", action="store_true",
                     help="TCG: guest time advances by executed instructions (-icount shift=0,sleep=off)")
    run.add_argument("--accel", choices=("kvm", "tcg"), help="default: kvm when /dev/kvm opens, else tcg")
    run.set_defaults(func=cmd_run)

    kt = sub.add_parser("ktest", help="run the in-kernel tests and judge the TAP report")
    kt.add_argument("--image", required=True, help="the test image (bzImage-test)")
    kt.add_argument("--filter", help="suite or suite.case patterns, comma separated, '*' allowed")
    kt.add_argument("--log", type=Path, help="serial log file (default: <build>/test-logs/ktest*.log)")
    kt.add_argument("--timeout", type=float, default=180.0,
                    help="total time limit in seconds under KVM (scaled under TCG; default 180)")
    kt.add_argument("--accel", choices=("kvm", "tcg"), help="default: kvm when /dev/kvm opens, else tcg")
    kt.add_argument("-v", "--verbose", action="store_true", help="list every result")
    kt.set_defaults(func=cmd_ktest)

    args = parser.parse_args(argv)
    return args.func(args)


# --------------------------------------------------------------------------
# System tests

def system_test_main(name: str, body, default_timeout: float = 60.0) -> int:
    """Shared command line of tests/system/*.py: --image, --log, --timeout.
    `body(image, log_path, timeout)` returns a BootResult-based check or
    raises BootFailure; this prints the report and returns an exit status."""
    parser = argparse.ArgumentParser(prog=f"{name}.py")
    parser.add_argument("--image", required=True)
    parser.add_argument("--log", type=Path)
    parser.add_argument("--timeout", type=float, default=default_timeout,
                        help="time limit in seconds under KVM (scaled under TCG)")
    args = parser.parse_args()
    install_signal_handlers()
    log_path = args.log or find_build_dir(args.image) / "test-logs" / f"system.{name}.log"
    accel, reason = accel_choice()
    print(f"system.{name}: accelerator {accel} ({reason})", flush=True)
    start = time.monotonic()
    try:
        body(args.image, log_path, args.timeout)
    except BootFailure as failure:
        print(f"system.{name}: FAIL ({failure.kind}): {failure}")
        print(failure.result.report(40))
        return 1
    print(f"system.{name}: PASS ({time.monotonic() - start:.1f} s, serial log {log_path})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
