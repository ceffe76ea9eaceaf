import subprocess, time, struct, sys, os, tempfile
def dump(args, out, size='0x8000000'):
    mem = tempfile.mktemp()
    p = subprocess.Popen(['qemu-system-x86_64','-display','none','-serial','none','-monitor','stdio','-nodefaults',]+args,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(4)
    p.stdin.write(f'pmemsave 0 {size} "{mem}"\nquit\n'.encode()); p.stdin.flush()
    print(p.communicate(timeout=60)[0].decode()[-300:])
    data = open(mem,'rb').read(); os.unlink(mem)
    off = None
    for o in range(0xe0000, 0x100000, 16):
        if data[o:o+8] == b'RSD PTR ':
            off = o; break
    rsdt = struct.unpack_from('<I', data, off+16)[0]
    print('RSDP', hex(off), 'RSDT', hex(rsdt))
    tables = {}
    n = (struct.unpack_from('<I', data, rsdt+4)[0]-36)//4
    for i in range(n):
        a = struct.unpack_from('<I', data, rsdt+36+4*i)[0]
        sig = data[a:a+4].decode(); l = struct.unpack_from('<I', data, a+4)[0]
        tables.setdefault(sig, []).append(data[a:a+l])
        if sig == 'FACP':
            d = struct.unpack_from('<I', data, a+40)[0]; f = struct.unpack_from('<I', data, a+36)[0]
            tables['DSDT'] = [data[d:d+struct.unpack_from('<I', data, d+4)[0]]]
            tables['FACS'] = [data[f:f+struct.unpack_from('<I', data, f+4)[0]]]
    os.makedirs(out, exist_ok=True)
    for s, ts in tables.items():
        for i, t in enumerate(ts):
            open(f'{out}/{s}{i if i else ""}.dat','wb').write(t)
    print(out, {s: [len(t) for t in ts] for s, ts in tables.items()})
dump(sys.argv[3:], sys.argv[1], sys.argv[2])
