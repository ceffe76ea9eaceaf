#!/usr/bin/python3
"""Kernel symbol table for the image: the text symbols of a first link,
as an assembly file linked into the final image.

The table is read-only data behind the text, so adding it moves no text
symbol: a second link with the table has the same text addresses as the
first one without it (--check verifies that on the final image).

  kallsyms.py --empty -o table.S
  kallsyms.py --nm llvm-nm vmvatok.pass1 -o table.S
  kallsyms.py --nm llvm-nm vmvatok --check table.S
"""

import argparse
import subprocess
import sys

TEXT_TYPES = set("tTwW")
SKIP_PREFIXES = ("__cfi_", "$", ".L", "__kcfi_typeid_")
SKIP_NAMES = {"_text", "_stext", "_etext", "__entry_text_start", "__entry_text_end"}
ANON = "(anonymous namespace)::"


def short_name(demangled: str) -> str:
    """A C++ name without its parameter list and anonymous namespace."""
    name = demangled.replace(ANON, "")
    depth = 0
    for i, ch in enumerate(name):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and i > 0:
            return name[:i]
    return name


def text_symbols(nm: str, elf: str):
    out = subprocess.run([nm, "--defined-only", "-n", "-C", elf], check=True,
                         capture_output=True, text=True).stdout
    syms = {}
    stext = etext = text = None
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3:
            continue
        addr, kind, name = int(parts[0], 16), parts[1], parts[2]
        if name == "_stext":
            stext = addr
        elif name == "_etext":
            etext = addr
        elif name == "_text":
            text = addr
        if kind not in TEXT_TYPES or name.startswith(SKIP_PREFIXES) or name in SKIP_NAMES:
            continue
        name = short_name(name)
        # One name per address: a global one wins over a local alias.
        if addr not in syms or (kind in "TW" and syms[addr][1] not in "TW"):
            syms[addr] = (name, kind)
    if stext is None or etext is None or text is None:
        raise SystemExit("kallsyms: _text, _stext or _etext missing")
    table = [(a, n) for a, (n, _) in sorted(syms.items()) if stext <= a < etext]
    return text, table


def render(text: int, table) -> str:
    lines = ['\t.section .rodata.kallsyms, "a"',
             "\t.globl kallsyms_num_syms, kallsyms_offsets, kallsyms_names, kallsyms_strtab",
             "\t.balign 8",
             "kallsyms_num_syms:",
             f"\t.quad {len(table)}",
             "kallsyms_offsets:"]
    lines += [f"\t.long 0x{a - text:x}" for a, _ in table]
    lines.append("kallsyms_names:")
    offset = 0
    strtab = []
    for _, name in table:
        data = name.encode("utf-8", errors="replace")
        lines.append(f"\t.long {offset}")
        strtab.append(data)
        offset += len(data) + 1
    lines.append("kallsyms_strtab:")
    for data in strtab:
        escaped = "".join(chr(b) if 32 <= b < 127 and chr(b) not in '"\\' else f"\\{b:03o}" for b in data)
        lines.append(f'\t.asciz "{escaped}"')
    if not strtab:
        lines.append('\t.byte 0')
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("elf", nargs="?")
    parser.add_argument("--nm", default="llvm-nm")
    parser.add_argument("--empty", action="store_true")
    parser.add_argument("-o", "--output")
    parser.add_argument("--check")
    args = parser.parse_args()

    if args.empty:
        text = render(0, [])
    else:
        text = render(*text_symbols(args.nm, args.elf))

    if args.check:
        with open(args.check) as f:
            if f.read() != text:
                print("kallsyms: the final image's text symbols differ from the table linked into it",
                      file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
