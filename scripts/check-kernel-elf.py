#!/usr/bin/env python3
"""Post-link check of a kernel image: what the kernel's C++ subset forbids
must not have slipped in (static constructors, exception or unwinder
references, guard variables of function-local statics), and the first byte
of the image must be the 64-bit entry."""
import argparse
import subprocess
import sys

FORBIDDEN_SECTIONS = (".init_array", ".ctors", ".fini_array", ".dtors", ".gcc_except_table", ".eh_frame")
FORBIDDEN_SYMBOLS = ("__cxa_", "_Unwind_", "__gxx_personality", "_ZGV", "__dso_handle", "__tls_get_addr")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", default="llvm-readelf-19")
    ap.add_argument("--nm", default="llvm-nm-19")
    ap.add_argument("elf")
    args = ap.parse_args()

    errors = []
    sections = subprocess.run([args.readelf, "-S", "-W", args.elf], check=True, capture_output=True, text=True).stdout
    for line in sections.splitlines():
        for name in FORBIDDEN_SECTIONS:
            if f" {name} " in line or line.rstrip().endswith(f" {name}"):
                errors.append(f"forbidden section {name}")

    syms = subprocess.run([args.nm, "-a", args.elf], check=True, capture_output=True, text=True).stdout
    addr = {}
    for line in syms.splitlines():
        parts = line.split()
        name = parts[-1]
        if any(name.startswith(p) for p in FORBIDDEN_SYMBOLS):
            errors.append(f"forbidden symbol {name}")
        if len(parts) == 3:
            addr[name] = int(parts[0], 16)
        elif len(parts) == 2 and parts[0] == "U":
            errors.append(f"undefined symbol {name}")

    if addr.get("startup_64") != addr.get("_text") or addr.get("_text") != 0xFFFFFFFF81000000:
        errors.append("startup_64 is not the first byte of the image at 0xffffffff81000000")

    for e in sorted(set(errors)):
        print(f"{args.elf}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
