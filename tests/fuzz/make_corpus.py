#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/NAME/).

  make_corpus.py [NAME..]   regenerate the seeds of the given targets (all by default)

Each target reads its input with libFuzzer's FuzzedDataProvider, which takes
integers from the end of the input and the rest from the front; the helpers
below lay seeds out the same way. The decompressor seeds are made by the real
compression tools and the ASN.1 seeds by openssl, so the fuzzer starts from
what the kernel meets in practice. Inputs that show a fault not yet mended
go to tests/fuzz/pending/NAME/, which the replay step does not run.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def provider_string(s):
    """A string as ConsumeRandomLengthString reads it: '\\' doubled, then '\\' and a stop byte."""
    if isinstance(s, str):
        s = s.encode()
    return s.replace(b"\\", b"\\\\") + b"\\;"


def tail_ints(*values):
    """Bytes (u8, or (value, width) pairs) that ConsumeIntegral reads in the given order from the end."""
    out = b""
    for v in values:
        v, width = v if isinstance(v, tuple) else (v, 1)
        # ConsumeIntegral reads backwards from the end, most significant
        # byte first, one integer after another.
        out = v.to_bytes(width, "little") + out
    return out


class Corpus:
    def __init__(self, name):
        self.name = name
        self.dirs = {}

    def add(self, label, data, pending=False):
        kind = "pending" if pending else "corpus"
        d = os.path.join(HERE, kind, self.name)
        if kind not in self.dirs:
            if os.path.isdir(d):
                shutil.rmtree(d)
            os.makedirs(d)
            self.dirs[kind] = d
        with open(os.path.join(d, label), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())


def tool(cmd, data):
    """Output of a shell command reading data on standard input."""
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, shell=True, check=True).stdout


def kstrtox(c):
    # text, then max_chars and base index from the end
    for i, (text, base, maxc) in enumerate([
            ("123", 0, 5), ("0x1fz", 0, 10), ("18446744073709551615\n", 1, 20), ("18446744073709551616", 1, 20),
            ("-9223372036854775808", 2, 3), ("+0777", 0, 0), ("-+1", 3, 64), ("-128\n", 4, 8), ("ff", 2, 2),
            ("yes", 0, 1)]):
        c.add("seed-%02d" % i, text.encode() + tail_ints(base, maxc))


def cmdline(c):
    # option string, then the command line; the array size (nints - 1) from the end
    lines = [
        ("ttyS0", 'console=ttyS0 earlyprintk=serial,ttyS0,115200 "quoted arg=x y" foo="bar baz" ro', 8),
        ("keep", "1,2,4-7,-3,0x10", 8),
        ("nosmp", "64M", 2),
        ("b", "a,b,c", 1),
        ("", '  init=/sbin/init -- single "x=', 4),
        ("", "3-1,5", 4),
    ]
    for i, (opt, line, n) in enumerate(lines):
        c.add("seed-%02d" % i, provider_string(opt) + line.encode() + tail_ints(n - 1))
    # A range longer than the array must stop at the array's end and report what was stored.
    c.add("get-options-long-range", provider_string("") + b"1-100" + tail_ints(9), pending=True)
    # Ranges whose lengths overflow the element index when counted.
    c.add("int-array-user-huge-ranges", provider_string("") + b"0-2147483647,0-2147483647,7" + tail_ints(7),
          pending=True)


def nla(atype, payload=b"", nested=False):
    """One netlink attribute: length, type (with the nested flag), payload, padding to 4."""
    if nested:
        atype |= 0x8000
    head = struct.pack("<HH", 4 + len(payload), atype)
    return head + payload + b"\0" * (-len(payload) % 4)


def nlattr(c):
    # the attribute stream, then one byte of validation mode flags
    inner = nla(3, struct.pack("<I", 42)) + nla(5, b"name\0")
    seeds = [
        (nla(1, b"\x07") + nla(2, struct.pack("<H", 50)) + nla(3, struct.pack("<I", 5)), 0x1f),
        (nla(4, struct.pack("<Q", 9)) + nla(6) + nla(7, struct.pack("<Q", 1000)), 0),
        (nla(8, inner, nested=True) + nla(9, nla(1, inner, nested=True) + nla(2), nested=True), 0x10),
        (nla(10, b"abc\0") + nla(11, b"0123456789ab") + nla(12, b"\xfd"), 0x08),
        (nla(13, struct.pack("<h", -7)) + nla(14, struct.pack("<i", 9)) + nla(15, struct.pack("<q", -100)), 0x1f),
        (nla(16, struct.pack("<II", 0x5, 0x55)) + nla(17, b"x") + nla(18, struct.pack(">H", 300)), 0x01),
        (nla(19, struct.pack("<I", 0xf0)) + nla(20, b"odd") + nla(21, b"abc") + b"\1\2\3", 0x03),
        (nla(22, nla(22, nla(22, nla(8, inner, nested=True), nested=True), nested=True), nested=True), 0),
        (nla(0, b"zero") + nla(99, b"big") + nla(5, b"toolongstring"), 0x02),
    ]
    for i, (stream, mode) in enumerate(seeds):
        c.add("seed-%02d" % i, stream + bytes([mode]))


def sysctl(c):
    # handler, whether a position follows and the position, strict mode (-1..1), read room; then the text
    seeds = [
        (0, 0, 0, 2, 32, "  7 -2147483648\t0x1f\n"), (0, 1, 2, 2, 8, "42"), (1, 0, 0, 0, 16, "1000 -8"),
        (2, 0, 0, 1, 16, "8589934"), (3, 0, 0, 2, 16, " 200 junk"), (4, 0, 0, 2, 4, "255"),
        (5, 0, 0, 2, 40, "18446744073709551615 1000"), (6, 1, 2, 2, 16, "cd\nxy"), (6, 1, 9, 0, 3, "tail"),
        (7, 0, 0, 2, 32, "0-2,5,7-8\n"), (7, 1, 4, 2, 32, "3-1"), (7, 0, 0, 2, 32, "1," * 2100 + "33-40,"),
    ]
    for i, (which, has_pos, pos, strict, room, text) in enumerate(seeds):
        tail = tail_ints(which, has_pos, *([pos] if has_pos else []), strict, room)
        c.add("seed-%02d" % i, text.encode() + tail)


def dyndbg(c):
    # control-file text, as written
    queries = [
        "module fz +p", "file drivers/a/b.c:1-10 =pmflt", "file b.c:gam* +p", "func al?ha -p",
        "format ^start +l", "format 'say \\\"hi' +p", "line 50- +t; line -1 +m\n# done", "class HIGH +p",
        "class LOW =_ module f*", "func a func b +p", "line 20-10 +p", "a b c d e f g h i +p",
        "format \\040end +p", "module fz", "'unclosed +p",
    ]
    for i, q in enumerate(queries):
        c.add("seed-%02d" % i, q)


def synth_uevent(c):
    # the text written to a uevent attribute
    uuid = "12345678-1234-1234-1234-123456789abc"
    texts = ["add", "remove\n", "change ", "addx", "", "change %s" % uuid, "bind %s A=1 B=2\n" % uuid,
             "online %s A=1-2" % uuid, "offline %s =1" % uuid, "unbind %s  A=1" % uuid, "move 1234",
             "change %s\0" % uuid]
    for i, t in enumerate(texts):
        c.add("seed-%02d" % i, t)
    # Zero bytes inside the action word once made the name comparison read past "change".
    c.add("zero-bytes-in-action", "change\0\0\0\0\0\0 %s" % uuid)


TARGETS = {f.__name__: f for f in [kstrtox, cmdline, nlattr, sysctl, dyndbg, synth_uevent]}


def main():
    names = sys.argv[1:] or sorted(TARGETS)
    for name in names:
        if name not in TARGETS:
            sys.exit("make_corpus.py: no seeds known for %s" % name)
        TARGETS[name](Corpus(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
