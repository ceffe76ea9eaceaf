#!/usr/bin/python3
"""The test image entered at the 64-bit entry point (offset 0x200 of the
protected-mode part), in long mode, by our own small test loader: it puts
the kernel where no other loader does and maps only what the boot protocol
promises.  With --zero-page stale the loader leaves junk in every zero-page
byte it does not set and copies the sentinel along with the header: the
kernel must recognise that and drop the junk command-line extension word,
or it never finds its command line.  The head64 suite must pass, and the
load offset it prints must be non-zero."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "testing"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import loaders  # noqa: E402
import vqemu  # noqa: E402

ENTERED = r"^loader64: entering the 64-bit entry at 0x[0-9a-f]+"


def check(image, loader, zero_page: str, log_path, timeout: float) -> None:
    salt = loaders.new_salt()
    module = str(Path(image).resolve())
    if "," in module or " " in module:
        raise SystemExit(f"loader64_boot: the image path may not hold ',' or ' ': {module}")
    if zero_page == "stale":
        module += " stale-zero-page"
    m = loaders.machine(image, ["-kernel", str(loader),
                                "-append", loaders.ktest_cmdline(salt, "head64"),
                                "-initrd", module],
                        devices=[vqemu.DEBUG_EXIT_DEVICE], timeout=timeout,
                        log_path=log_path, mem="256M")
    result = loaders.run_ktest(m, salt, "head64")
    entered = result.expect(ENTERED)
    print(entered.group(0))
    offset = loaders.load_offset(result)
    print(f"64-bit entry ({zero_page} zero page): load offset {offset:#x}")
    if offset == 0:
        raise vqemu.BootFailure("failed", "the kernel ran at its link address", result)


def add_arguments(ap) -> None:
    ap.add_argument("--loader", required=True, help="the test loader (loader64.elf)")
    ap.add_argument("--zero-page", choices=("clean", "stale"), default="clean")


if __name__ == "__main__":
    sys.exit(loaders.system_test_main(
        "loader64_boot.py", add_arguments, lambda args: f"loader64_{args.zero_page}",
        lambda args, log: check(args.image, args.loader, args.zero_page, log, args.timeout),
        default_timeout=60.0))
