#!/usr/bin/python3
"""The test image boots through GRUB 2's `linux` command (the 32-bit boot
protocol) from a grub-mkrescue ISO, under SeaBIOS (--firmware bios) or
OVMF (--firmware efi).  GRUB loads the kernel away from its link address,
which QEMU's -kernel never does: the test checks the banner, that the
head64 suite passes there (it compares phys_base with the page tables) and
that the load offset it prints is really non-zero, so the offset checks
cannot pass by the luck of an unmoved kernel."""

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


def add_arguments(ap) -> None:
    ap.add_argument("--firmware", choices=("bios", "efi"), required=True)
    ap.add_argument("--command", choices=("linux", "linux16"), default="linux")


def name_of(args) -> str:
    return f"grub_{args.firmware}" + ("_linux16" if args.command == "linux16" else "")


if __name__ == "__main__":
    sys.exit(loaders.system_test_main(
        "grub_boot.py", add_arguments, name_of,
        lambda args, log: check(args.image, args.firmware, args.command, log, args.timeout),
        default_timeout=120.0))
