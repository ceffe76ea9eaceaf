#!/usr/bin/python3
"""The test image entered at the 64-bit entry point (offset 0x200 of the
protected-mode part), in long mode, by our own small test loader: it puts
the kernel where no other loader does and maps only what the boot protocol
promises.  Variants:
  clean   a cleared zero page, the protected-mode part at 82 MiB;
  stale   junk in every zero-page byte the loader does not set, and the
          sentinel copied with the header: the kernel must recognise that
          and drop the junk command-line extension word, or it never finds
          its command line;
  high    the kernel above 4 GiB, as XLF_CAN_BE_LOADED_ABOVE_4G promises;
          every in-kernel suite runs there.
The selected suites must pass and the load offset printed by head64 must
be non-zero."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402

ENTERED = r"^loader64: entering the 64-bit entry at 0x[0-9a-f]+"


VARIANTS = {
    # name: (words for the loader, in-kernel suites, memory)
    "clean": ("", "head64", "256M"),
    "stale": (" stale-zero-page", "head64", "256M"),
    "high": (" above-4g", "*", "4G"),
}


def check(image, loader, variant: str, log_path, timeout: float) -> None:
    words, suites, mem = VARIANTS[variant]
    salt = loaders.new_salt()
    module = str(Path(image).resolve())
    if "," in module or " " in module:
        raise SystemExit(f"loader64_boot: the image path may not hold ',' or ' ': {module}")
    m = loaders.machine(image, ["-kernel", str(loader),
                                "-append", loaders.ktest_cmdline(salt, suites),
                                "-initrd", module + words],
                        devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        log_path=log_path, mem=mem)
    result = loaders.run_ktest(m, salt, suites)
    entered = result.expect(ENTERED)
    print(entered.group(0))
    offset = loaders.load_offset(result)
    print(f"64-bit entry ({variant}): load offset {offset:#x}")
    if offset == 0:
        raise vqemu.BootFailure("failed", "the kernel ran at its link address", result)


def add_arguments(ap) -> None:
    ap.add_argument("--loader", required=True, help="the test loader (loader64.elf)")
    ap.add_argument("--variant", choices=tuple(VARIANTS), default="clean")


if __name__ == "__main__":
    sys.exit(loaders.system_test_main(
        "loader64_boot.py", add_arguments, lambda args: f"loader64_{args.variant}",
        lambda args, log: check(args.image, args.loader, args.variant, log, args.timeout),
        default_timeout=60.0))
