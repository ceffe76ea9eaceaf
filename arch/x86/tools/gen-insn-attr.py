#!/usr/bin/env python3
"""Generate the instruction decoder's opcode attribute tables.

Reads the opcode map (arch/x86/lib/x86-opcode-map.txt) and writes a C++
fragment that arch/x86/lib/inat.cpp includes: the one-byte table, the
escape tables with their mandatory-prefix variants, the group tables and
the tables of the VEX/EVEX-only maps, and the index arrays over them.
Every malformed line is an error, so a typo in the map fails the build.
"""
import argparse
import re
import sys

PREFIX_IDS = {'66': 1, 'f3': 2, 'f2': 3}
IMM = {'ib': 1, 'iw': 2, 'id': 3, 'iq': 4, 'ap': 5, 'iz': 6, 'iv': 7}
MODRM = 1 << 14
FORCE64 = 1 << 15
SCNDIMM = 1 << 16
MOFFSET = 1 << 17
VARIANT = 1 << 18
VEXOK = 1 << 19
VEXONLY = 1 << 20
EVEXONLY = 1 << 21


class MapError(Exception):
    pass


def parse_attrs(text, groups, where):
    attr = 0
    for tok in text.split():
        if tok == 'none':
            continue
        if tok == 'modrm':
            attr |= MODRM
        elif tok in IMM:
            if attr & (7 << 11):
                raise MapError(f'{where}: two immediate kinds')
            attr |= IMM[tok] << 11
        elif tok == 'ib2':
            attr |= SCNDIMM
        elif tok == 'moffs':
            attr |= MOFFSET
        elif tok == 'd64':
            attr |= FORCE64
        elif tok == 'vex':
            attr |= VEXOK
        elif tok == 'vexonly':
            attr |= VEXOK | VEXONLY
        elif tok == 'evexonly':
            attr |= VEXOK | VEXONLY | EVEXONLY
        elif tok.startswith('grp:'):
            name = tok[4:]
            if name not in groups:
                if len(groups) >= 31:
                    raise MapError(f'{where}: more than 31 groups')
                groups[name] = len(groups) + 1
            attr |= groups[name] << 6
        elif tok.startswith('esc:'):
            n = int(tok[4:])
            if not 1 <= n <= 3:
                raise MapError(f'{where}: bad escape {tok}')
            attr |= n << 4
        elif tok.startswith('prefix:'):
            n = int(tok[7:])
            if not 1 <= n <= 15:
                raise MapError(f'{where}: bad prefix id {tok}')
            attr |= n
        else:
            raise MapError(f'{where}: unknown attribute {tok!r}')
    return attr


def parse(path):
    groups = {}
    # tables[name][pfx] = {index: attr}
    tables = {}
    sizes = {}
    current = None
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            where = f'{path}:{lineno}'
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r'\[(primary|esc[123]|avx[56]|grp (\w+))\]', line)
            if m:
                if m.group(2):
                    current = 'grp:' + m.group(2)
                    sizes[current] = 8
                else:
                    current = m.group(1)
                    sizes[current] = 256
                if current in tables:
                    raise MapError(f'{where}: table {current} given twice')
                tables[current] = {0: {}, 1: {}, 2: {}, 3: {}}
                continue
            if current is None:
                raise MapError(f'{where}: entry outside a table')
            m = re.fullmatch(r'([0-9a-f]{1,2})(?:-([0-9a-f]{1,2}))?\s+(.*)', line)
            if not m:
                raise MapError(f'{where}: cannot read {line!r}')
            lo = int(m.group(1), 16)
            hi = int(m.group(2), 16) if m.group(2) else lo
            if hi < lo or hi >= sizes[current]:
                raise MapError(f'{where}: bad range')
            parts = [p.strip() for p in m.group(3).split('|')]
            forms = {}
            for i, part in enumerate(parts):
                pm = re.fullmatch(r'(66|f3|f2):\s*(.*)', part)
                if pm:
                    pfx, text = PREFIX_IDS[pm.group(1)], pm.group(2)
                elif i == 0:
                    pfx, text = 0, part
                else:
                    raise MapError(f'{where}: variant without a prefix')
                if pfx in forms:
                    raise MapError(f'{where}: prefix given twice')
                forms[pfx] = parse_attrs(text, groups, where)
            for op in range(lo, hi + 1):
                for pfx in range(4):
                    if op in tables[current][pfx]:
                        raise MapError(f'{where}: opcode {op:#x} given twice')
                base = forms.get(0, 0)
                if len(forms) > 1 or 0 not in forms:
                    base |= VARIANT
                tables[current][0][op] = base
                for pfx, attr in forms.items():
                    if pfx:
                        tables[current][pfx][op] = attr
    for name in ('primary', 'esc1', 'esc2', 'esc3'):
        if name not in tables:
            raise MapError(f'{path}: table {name} missing')
    for name in groups:
        if 'grp:' + name in tables and not any(tables['grp:' + name].values()):
            raise MapError(f'{path}: group {name} is empty')
    for name in tables:
        if name.startswith('grp:') and name[4:] not in groups:
            raise MapError(f'{path}: group {name[4:]} used by no opcode')
    return groups, tables, sizes


def emit(groups, tables, sizes, out):
    w = out.write
    w('// Generated by arch/x86/tools/gen-insn-attr.py from arch/x86/lib/x86-opcode-map.txt.\n')
    w('// Do not edit.\n\n')
    names = {}

    def table(cname, entries, size):
        # Positional, eight to a line, so that C++ needs no designators.
        w(f'const insn_attr_t {cname}[{size}] = {{\n')
        for row in range(0, size, 8):
            vals = ', '.join(f'{entries.get(op, 0):#x}' for op in range(row, row + 8))
            w(f'\t/* {row:02x} */ {vals},\n')
        w('};\n')

    def variants(tname, cbase):
        sfx = ['', '_1', '_2', '_3']
        for pfx in range(4):
            ents = tables[tname][pfx]
            if pfx == 0 or ents:
                cname = cbase + sfx[pfx]
                table(cname, ents, sizes[tname])
                names[(tname, pfx)] = cname

    table('inat_primary_table', tables['primary'][0], 256)
    for n in (1, 2, 3):
        variants(f'esc{n}', f'inat_escape_table_{n}')
    for n in (5, 6):
        if f'avx{n}' in tables:
            variants(f'avx{n}', f'inat_avx_table_{n}')
    for name, gid in groups.items():
        if 'grp:' + name in tables:
            variants('grp:' + name, f'inat_group_table_{gid}')

    def ref(key):
        return names.get(key, 'nullptr')

    def index(cname, size, rows):
        w(f'\nconst insn_attr_t *const {cname}[{size}][INAT_LSTPFX_MAX + 1] = {{\n')
        for i in range(size):
            tname = rows.get(i)
            w(f'\t/* {i} */ {{ ' + ', '.join(ref((tname, p)) for p in range(4)) + ' },\n')
        w('};\n')

    index('inat_escape_tables', 4, {n: f'esc{n}' for n in (1, 2, 3)})
    index('inat_group_tables', 32,
          {gid: 'grp:' + name for name, gid in groups.items() if 'grp:' + name in tables})
    index('inat_avx_tables', 32, {1: 'esc1', 2: 'esc2', 3: 'esc3', 5: 'avx5', 6: 'avx6'})


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('map')
    ap.add_argument('out')
    args = ap.parse_args()
    try:
        parsed = parse(args.map)
    except MapError as e:
        sys.exit(f'gen-insn-attr: {e}')
    tmp = args.out + '.tmp'
    with open(tmp, 'w') as out:
        emit(*parsed, out)
    import os
    os.replace(tmp, args.out)


if __name__ == '__main__':
    main()
