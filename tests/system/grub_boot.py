#!/usr/bin/python3
"""The test image boots through GRUB 2's `linux` command (the 32-bit boot
protocol) from a grub-mkrescue ISO, under SeaBIOS (--firmware bios) or
OVMF (--firmware efi).  GRUB loads the kernel away from its link address,
which QEMU's -kernel never does: the test checks the banner, that the
head64 suite passes there (it compares phys_base with the page tables) and
that the load offset it prints is really non-zero, so the offset checks
cannot pass by the luck of an unmoved kernel."""

import argparse
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402


def check(image, firmware: str, command: str, log_path, timeout: float) -> None:
    name = f"grub_{firmware}" + ("_linux16" if command == "linux16" else "")
    work = loaders.work_dir_for(image, name)
    salt = loaders.new_salt()
    iso = loaders.build_grub_iso(image, loaders.ktest_cmdline(salt, "head64"), work, command)
    m = loaders.machine(iso, loaders.grub_boot_args(iso, firmware),
                        devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        log_path=log_path, mem="256M")
    result = loaders.run_ktest(m, salt, "head64")
    banner = result.expect(loaders.BANNER)
    print(result.log[banner.start():result.log.find("\n", banner.start())])
    offset = loaders.load_offset(result)
    print(f"GRUB ({firmware}, {command}) ran the kernel with load offset {offset:#x}")
    if command == "linux" and offset == 0:
        raise vqemu.BootFailure("failed", "the kernel ran at its link address: this boot "
                                          "no longer tests a moved kernel", result)


def main() -> int:
    ap = argparse.ArgumentParser(prog="grub_boot.py")
    ap.add_argument("--image", required=True, help="the test image (bzImage-test)")
    ap.add_argument("--firmware", choices=("bios", "efi"), required=True)
    ap.add_argument("--command", choices=("linux", "linux16"), default="linux")
    ap.add_argument("--log", type=Path)
    ap.add_argument("--timeout", type=float, default=120.0,
                    help="time limit in seconds under KVM (scaled under TCG)")
    args = ap.parse_args()
    vqemu.install_signal_handlers()
    name = f"grub_{args.firmware}" + ("_linux16" if args.command == "linux16" else "")
    log_path = args.log or vqemu.find_build_dir(args.image) / "test-logs" / f"system.{name}.log"
    try:
        check(args.image, args.firmware, args.command, log_path, args.timeout)
    except loaders.Skip as skip:
        return loaders.skip_exit(name, str(skip))
    except vqemu.BootFailure as failure:
        print(f"system.{name}: FAIL ({failure.kind}): {failure}")
        print(failure.result.report(40))
        return 1
    print(f"system.{name}: PASS (serial log {log_path})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
