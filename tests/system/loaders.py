"""Boots through boot loaders other than QEMU's own -kernel, for the
system tests: GRUB 2 from an ISO made by grub-mkrescue at test time (under
SeaBIOS or OVMF), and our small 64-bit test loader.  Also the test-image
verdict such boots share and a QEMU monitor for reading guest memory.

QEMU runs through vqemu.Machine (same watchdogs, logs and reports); only
the part of the command line that says what to boot is replaced."""

import argparse
import re
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import List, Sequence

import vqemu

# CTest's SKIP_RETURN_CODE: a tool the boot needs is not installed.
SKIP = 77

OVMF_CANDIDATES = ("/usr/share/ovmf/OVMF.fd", "/usr/share/OVMF/OVMF_CODE.fd")
GRUB_PLATFORMS = {"bios": "/usr/lib/grub/i386-pc", "efi": "/usr/lib/grub/x86_64-efi"}

# Printed by the head64 suite: where the kernel really runs.
LOAD_OFFSET = re.compile(r"^# head64: load offset (0x[0-9a-f]+|0), image at physical (0x[0-9a-f]+)$",
                         re.MULTILINE)
BANNER = re.compile(r"^Vatok version \S+ \(", re.MULTILINE)


class Skip(Exception):
    """The boot cannot be tried here; the message says what is missing."""


def ovmf_firmware() -> str:
    for path in OVMF_CANDIDATES:
        if Path(path).is_file():
            return path
    raise Skip("no OVMF firmware (Debian package ovmf)")


def _strip_option(argv: List[str], option: str) -> List[str]:
    out, i = [], 0
    while i < len(argv):
        if argv[i] == option:
            i += 2
            continue
        out.append(argv[i])
        i += 1
    return out


def replace_boot(command: Sequence[str], boot_args: Sequence[str]) -> List[str]:
    """vqemu's QEMU command with -kernel/-append/-initrd replaced by `boot_args`."""
    argv = list(command)
    for option in ("-kernel", "-append", "-initrd"):
        argv = _strip_option(argv, option)
    return argv + list(boot_args)


def build_grub_iso(image, cmdline: str, work_dir: Path, command: str = "linux") -> Path:
    """An ISO (BIOS and EFI bootable) whose GRUB boots `image` at once with
    `command` (linux: the 32-bit boot protocol; linux16: the 16-bit one)."""
    tool = shutil.which("grub-mkrescue")
    if tool is None:
        raise Skip("grub-mkrescue not found (Debian package grub-common)")
    for need in ("xorriso", "mformat"):
        if shutil.which(need) is None:
            raise Skip(f"{need} not found (Debian packages xorriso, mtools)")
    missing = [p for p, d in GRUB_PLATFORMS.items() if not Path(d).is_dir()]
    if missing:
        raise Skip(f"GRUB modules for {', '.join(missing)} missing "
                   "(Debian packages grub-pc-bin, grub-efi-amd64-bin)")
    root = work_dir / "iso"
    if root.exists():
        shutil.rmtree(root)
    (root / "boot" / "grub").mkdir(parents=True)
    shutil.copyfile(image, root / "boot" / "vatok")
    # Serial only: the test reads the serial port, and GRUB-EFI has no
    # text mode to hand over anyway.
    (root / "boot" / "grub" / "grub.cfg").write_text(
        "set timeout=0\n"
        "serial --unit=0 --speed=115200\n"
        "terminal_input serial\n"
        "terminal_output serial\n"
        "menuentry vatok {\n"
        f"  {command} /boot/vatok {cmdline}\n"
        "  boot\n"
        "}\n")
    iso = work_dir / "grub.iso"
    proc = subprocess.run([tool, "-o", str(iso), str(root)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"grub-mkrescue failed:\n{proc.stdout}{proc.stderr}")
    return iso


def grub_boot_args(iso: Path, firmware: str) -> List[str]:
    args = ["-cdrom", str(iso), "-boot", "d"]
    if firmware == "efi":
        args = ["-bios", ovmf_firmware()] + args
    elif firmware != "bios":
        raise ValueError(f"unknown firmware {firmware!r}")
    return args


def machine(image, boot_args: Sequence[str], **kwargs) -> vqemu.Machine:
    """A vqemu.Machine that boots with `boot_args` instead of -kernel."""
    m = vqemu.Machine(image, **kwargs)
    m.command = replace_boot(m.command, boot_args)
    return m


def ktest_cmdline(salt: str, suites: str) -> str:
    return f"{vqemu.EARLY_CONSOLE} ktest.salt={salt} ktest.filter={suites}"


def run_ktest(m: vqemu.Machine, salt: str, suites: str) -> vqemu.BootResult:
    """Let a test-image boot run to its verdict; BootFailure unless it passed
    with every selected case ok."""
    with m:
        result = m.wait(until_exit_grace=vqemu.VERDICT_GRACE, marker="ktest-done ")
    verdict = vqemu.judge_ktest(result.log, result.classification, result.exit_status, salt,
                                result.reason, filtered=True)
    if not verdict.passed:
        lines = [verdict.reason] + [f"not ok {c.name}: " + " / ".join(c.diagnostics)
                                    for c in verdict.tap.failed]
        raise vqemu.BootFailure(verdict.classification, "; ".join(lines), result)
    print(f"{len(verdict.tap.passed)} in-kernel cases of {suites} passed")
    return result


def load_offset(result: vqemu.BootResult) -> int:
    """The load offset the head64 suite printed, checked for sanity."""
    m = result.expect(LOAD_OFFSET)
    offset, phys = int(m.group(1), 16), int(m.group(2), 16)
    if phys != 0x1000000 + offset:
        raise vqemu.BootFailure("failed", f"image at {phys:#x} but load offset {offset:#x}", result)
    return offset


def new_salt() -> str:
    return secrets.token_hex(8)


class Monitor:
    """QEMU's human monitor on a Unix socket, for reading guest memory.
    The socket lives in a short temporary directory: socket paths are
    limited to about 100 bytes, which a deep build directory can exceed."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="vqemu-mon-")
        self.path = Path(self._dir.name) / "monitor.sock"

    def args(self) -> List[str]:
        return ["-monitor", f"unix:{self.path},server=on,wait=off"]

    def command(self, text: str, timeout: float = 30.0) -> str:
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(str(self.path))
            out = self._until_prompt(s, deadline)
            s.sendall(text.encode() + b"\n")
            out = self._until_prompt(s, deadline)
        return out

    @staticmethod
    def _until_prompt(s: socket.socket, deadline: float) -> str:
        data = b""
        while not data.endswith(b"(qemu) "):
            if time.monotonic() > deadline:
                raise TimeoutError("QEMU monitor did not answer")
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8", errors="replace")

    def read_memory(self, address: int, size: int, work_dir: Path) -> bytes:
        out = Path(work_dir) / f"pmem-{address:x}.bin"
        if out.exists():
            out.unlink()
        self.command(f'pmemsave {address:#x} {size} "{out}"')
        deadline = time.monotonic() + 10
        while (not out.exists() or out.stat().st_size < size) and time.monotonic() < deadline:
            time.sleep(0.05)
        return out.read_bytes()


def with_monitor(command: Sequence[str], monitor: Monitor) -> List[str]:
    argv = _strip_option(list(command), "-monitor")
    return argv + monitor.args()


def without_bios_serial_mirror(command: Sequence[str]) -> List[str]:
    """Under -nographic SeaBIOS copies its screen output to the serial
    port; without it (the display stays off) the serial log holds only
    what the guest itself sends there."""
    return [a for a in command if a != "-nographic"]


VGA_TEXT = 0xb8000


def vga_screen(monitor: Monitor, work_dir: Path, cols: int = 80, rows: int = 25) -> List[str]:
    """The VGA text screen's rows (character bytes only, trailing blanks cut)."""
    cells = monitor.read_memory(VGA_TEXT, cols * rows * 2, work_dir)
    chars = bytes(cells[0::2]).decode("latin-1")
    return [chars[r * cols:(r + 1) * cols].rstrip(" \0") for r in range(rows)]


def work_dir_for(image, name: str) -> Path:
    d = vqemu.find_build_dir(image) / "test-work" / name
    d.mkdir(parents=True, exist_ok=True)
    return d


def skip_exit(name: str, reason: str) -> int:
    print(f"system.{name}: SKIP: {reason}")
    return SKIP


def system_test_main(prog: str, add_arguments, name_of, body, default_timeout: float) -> int:
    """vqemu.system_test_main for tests with options of their own:
    `add_arguments(parser)` adds them, `name_of(args)` names the test from
    them, `body(args, log_path)` runs it.  Also turns Skip into exit 77."""
    ap = argparse.ArgumentParser(prog=prog)
    ap.add_argument("--image", required=True, help="the test image (bzImage-test)")
    ap.add_argument("--log", type=Path)
    ap.add_argument("--timeout", type=float, default=default_timeout,
                    help="time limit in seconds under KVM (scaled under TCG)")
    add_arguments(ap)
    args = ap.parse_args()
    vqemu.install_signal_handlers()
    name = name_of(args)
    log_path = args.log or vqemu.find_build_dir(args.image) / "test-logs" / f"system.{name}.log"
    start = time.monotonic()
    try:
        body(args, log_path)
    except Skip as skip:
        return skip_exit(name, str(skip))
    except vqemu.BootFailure as failure:
        print(f"system.{name}: FAIL ({failure.kind}): {failure}")
        print(failure.result.report(40))
        return 1
    print(f"system.{name}: PASS ({time.monotonic() - start:.1f} s, serial log {log_path})")
    return 0
