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


class Provider:
    """Builds an input that FuzzedDataProvider reads back as the calls made here, in order."""

    def __init__(self):
        self.front = bytearray()
        self.tail = bytearray()   # in the order the integers are consumed

    def int_in_range(self, lo, hi, value):
        assert lo <= value <= hi
        rng, nbytes = hi - lo, 0
        while rng >> (8 * nbytes):
            nbytes += 1
        self.tail += (value - lo).to_bytes(nbytes, "big") if nbytes else b""
        return self

    def integral(self, width, value):
        """ConsumeIntegral of an unsigned type (signed ones: int_in_range over their range)."""
        self.tail += (value % (1 << (8 * width))).to_bytes(width, "big")
        return self

    def boolean(self, value):
        return self.integral(1, 1 if value else 0)

    def string(self, s):
        """ConsumeRandomLengthString (its max_length must not cut s)."""
        self.front += provider_string(s)
        return self

    def raw(self, data):
        """ConsumeBytes or the remaining bytes."""
        self.front += data.encode() if isinstance(data, str) else data
        return self

    def data(self):
        return bytes(self.front) + bytes(reversed(self.tail))


class Corpus:
    def __init__(self, name):
        self.name = name
        self.dirs = {}

    def add(self, label, data, pending=False):
        kind = "pending" if pending else "corpus"
        d = os.path.join(HERE, kind, self.name)
        if kind not in self.dirs:
            # Only added to or overwritten: the folders also keep inputs the
            # fuzzer found (named fuzzed-*).
            os.makedirs(d, exist_ok=True)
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


# The pointer extensions of vsnprintf_fuzz.cpp, in its order, with the '*'-length ones marked.
PRINTF_EXTS = ["", "x", "e", "S", "K", "h*", "hC*", "hD*", "hN*", "b*", "bl*", "M", "MR", "MF", "m",
               "I4", "i4", "I6", "i6", "I6c", "IS", "ISp", "ISpc", "ISpfs", "iSpc", "ISc",
               "E*", "Ea*", "Ecs*", "Eh*", "Eo*", "Ep*", "En*", "U", "Ub", "UB", "Ul", "UL", "4cc", "4ch",
               "a", "ad", "ap", "NF", "tR", "tRd", "tT", "tTs", "Gp", "Gg", "Gv", "ks", "us"]
PRINTF_LENGTHS = ["", "h", "hh", "l", "ll", "z", "t", "L"]
PRINTF_INTS = ["d", "i", "u", "x", "X", "o", "c"]


def printf_spec(p, flags="", width=None, prec=None, star=True):
    p.integral(1, sum(1 << "-+ 0#".index(f) for f in flags))
    for value, top in ((width, 3 if star else 2), (prec, 3)):
        if value is None:
            p.int_in_range(0, top, 0)
        elif isinstance(value, tuple):  # ("*", the int argument)
            p.int_in_range(0, top, 3).int_in_range(-2**31, 2**31 - 1, value[1])
        elif value <= 80:
            p.int_in_range(0, top, 1).int_in_range(0, 80, value)
        else:
            p.int_in_range(0, top, 2).integral(2, value)


def printf_piece(p, literal, kind, *args, **spec):
    """One literal and one conversion of vsnprintf_fuzz: ("int", value, length, conv),
    ("str", text), ("ptr", ext, payload...)."""
    p.string(literal)
    if kind == "int":
        value, length, conv = args
        p.int_in_range(0, 3, 0)
        printf_spec(p, **spec)
        p.integral(8, value)
        p.int_in_range(0, len(PRINTF_LENGTHS) - 1, PRINTF_LENGTHS.index(length))
        p.int_in_range(0, len(PRINTF_INTS) - 1, PRINTF_INTS.index(conv))
    elif kind == "str":
        p.int_in_range(0, 3, 1)
        printf_spec(p, **spec)
        p.int_in_range(0, 7, 7)
        p.string(args[0])
    elif kind == "pct":
        p.int_in_range(0, 3, 3)
    else:
        ext = args[0]
        starred = [e.rstrip("*") for e in PRINTF_EXTS]
        i = starred.index(ext)
        p.int_in_range(0, 3, 2).int_in_range(0, len(PRINTF_EXTS) - 1, i)
        if PRINTF_EXTS[i].endswith("*"):
            p.int_in_range(-2, 200, args[1])
            payload = args[2]
        else:
            printf_spec(p, star=False, **spec)
            payload = args[1]
        if ext in ("", "x", "K", "S"):
            p.integral(8, payload)
        elif ext == "e":
            p.int_in_range(0, 4200, payload)
        elif ext in ("ks", "us"):
            p.string(payload)
        elif ext[1:2] == "S":
            v4 = len(payload) == 16
            p.boolean(v4).raw(payload)
            if not v4:
                p.boolean(True)
        else:
            p.raw(payload)


def printf_seed(out_size, *pieces):
    p = Provider().int_in_range(0, 48, out_size).int_in_range(1, 8, len(pieces))
    for piece in pieces:
        printf_piece(p, *piece[:-1], **piece[-1]) if isinstance(piece[-1], dict) else printf_piece(p, *piece)
    return p.data()


def sockaddr4(port, addr):
    return struct.pack("<H", 2) + struct.pack(">H", port) + bytes(addr) + bytes(8)


def sockaddr6(port, flow, addr, scope):
    return struct.pack("<H", 10) + struct.pack(">HI", port, flow) + bytes(addr) + struct.pack("<I", scope)


def vsnprintf(c):
    v6 = bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 10 + [0, 1])
    seeds = {
        "ints": printf_seed(16, ("n=", "int", 12345, "", "d"), (" ", "int", 2**64 - 1, "ll", "x", {"flags": "#", "width": 20}),
                            (",", "int", 2**63, "hh", "i", {"flags": "-+", "width": ("*", 12), "prec": 5}),
                            ("", "int", 65, "", "c", {"width": 3})),
        "strings": printf_seed(7, ("[", "str", "hello world", {"width": 20, "prec": 3}), ("]", "pct"),
                               ("", "str", "", {"flags": "-", "width": ("*", -9)})),
        "hex-and-bitmaps": printf_seed(30, ("", "ptr", "h", 8, bytes(range(8))), (" ", "ptr", "hC", -2, bytes(2)),
                                       (" ", "ptr", "bl", 130, bytes([0xf7] * 24)), (" ", "ptr", "b", 40, bytes([0x5a] * 8))),
        "addresses": printf_seed(48, ("", "ptr", "M", bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55])),
                                 (" ", "ptr", "I4", bytes([192, 168, 1, 1])), (" ", "ptr", "I6c", v6),
                                 (" ", "ptr", "ISpc", sockaddr6(8080, 0x12345, v6, 3))),
        "uuid-escape-time": printf_seed(40, ("", "ptr", "Ub", bytes(range(16))), (" ", "ptr", "Eh", 9, b"a\x01\n\"zzz\xff"),
                                        (" ", "ptr", "tR", struct.pack("<9i", 5, 4, 3, 2, 1, 120, 0, 0, 0)),
                                        (" ", "ptr", "e", 22), (" ", "ptr", "4cc", b"YUYV")),
        "pointers": printf_seed(20, ("", "ptr", "", 0xffff888012345678), (" ", "ptr", "x", 0xdead),
                                (" ", "ptr", "K", 0), (" ", "ptr", "ks", "kernel string"), (" ", "ptr", "a", bytes(8))),
        "small-buffer": printf_seed(1, ("abc", "int", 7, "", "u"), ("", "ptr", "I4", bytes(4))),
        "no-buffer": printf_seed(0, ("abc", "int", 7, "", "u")),
    }
    for label, data in seeds.items():
        c.add(label, data)
    # Socket addresses with a field width or precision must stay inside the printer's own buffer.
    c.add("pIS-width", printf_seed(48, ("", "ptr", "ISp", sockaddr4(80, [10, 0, 0, 1]), {"width": 30})), pending=True)
    c.add("pIS-precision", printf_seed(48, ("", "ptr", "ISp", sockaddr6(443, 0, v6, 0), {"prec": 40})), pending=True)
    c.add("pIS-width-v6-flow-scope", printf_seed(48, ("", "ptr", "ISpfs", sockaddr6(1, 0xfffff, v6, 0xffffffff),
                                                      {"width": 40})), pending=True)


# The conversions of sscanf_fuzz.cpp, in its order.
SCANF_CONVS = ["d", "i", "u", "x", "X", "o", "hhd", "hhu", "hhx", "hd", "hu", "ld", "lu", "lld", "llx", "lli", "Lu",
               "zu", "zx", "n", "hhn", "c", "s", "[a-z0-9]", "[^ ,:]", "[^]", "[", "%"]


def scanf_seed(text, *pieces):
    """pieces: (literal, conversion, width, suppressed)."""
    p = Provider().int_in_range(1, 8, len(pieces))
    for literal, conv, width, suppress in pieces:
        p.string(literal).int_in_range(0, len(SCANF_CONVS) - 1, SCANF_CONVS.index(conv))
        p.int_in_range(0, 40, width).boolean(suppress)
    return p.raw(text).data()


def sscanf(c):
    seeds = {
        "numbers": scanf_seed("12 -7 0x1f 077 255 65535", ("", "d", 0, False), (" ", "i", 0, False),
                              (" ", "x", 0, False), (" ", "o", 0, False), (" ", "hhu", 0, False), (" ", "hu", 0, False)),
        "widths": scanf_seed("123456789abc", ("", "d", 3, False),
                             ("", "lld", 4, False), ("", "c", 2, False), ("", "s", 5, False)),
        "strings": scanf_seed("eth0: up,ok name:value", ("", "[a-z0-9]", 8, False), (": ", "s", 0, False),
                              (",", "[^ ,:]", 4, False), (" ", "s", 0, True), ("", "n", 0, False)),
        "device": scanf_seed("8:1 253:0", ("", "u", 0, False), (":", "u", 0, False), (" ", "lu", 0, False),
                             (":", "lu", 0, False)),
        "percent-and-skips": scanf_seed("100% done 42", ("", "d", 0, False), ("", "%", 0, False),
                                        (" ", "s", 0, True), (" ", "zu", 0, False)),
        "overflow": scanf_seed("99999999999999999999999 -9223372036854775809 300",
                               ("", "llx", 0, False), (" ", "lli", 0, False), (" ", "hhd", 0, False)),
        "unclosed-set": scanf_seed("abc]", ("", "c", 0, False), ("", "[", 5, False)),
    }
    for label, data in seeds.items():
        c.add(label, data)


def parser(c):
    words = [("uid=1000", "*", 8), ("gid=-5", "g?d=*", 4), ("mode=0755", "mode", 0), ("mask=ff", "*=*", 3),
             ("name=some-long-name", "name=*", 24), ("label=abcdefghijkl", "label*", 5), ("size=10M", "", 2),
             ("range=-3-7:1f", "r*e=*", 9), ("pct=%42", "pct=%*", 1), ("ro", "r?", 1), ("key=value", "*", 6),
             ("uid=99999999999999999999", "", 16), ("gid=-", "", 0)]
    for i, (word, pattern, size) in enumerate(words):
        c.add("seed-%02d" % i, Provider().int_in_range(0, 24, size).string(pattern).raw(word).data())


def bitmap(c):
    seeds = [(64, 100, "0-3,8,16-31:4/8"), (300, 0, "1,3,5-299"), (32, 9, "deadbeef"), (72, 20, "ff,00000001,80000000"),
             (0, 0, ""), (17, 10, "all"), (130, 1000, "N-1,0"), (8, 3, " 0x1\n"), (16, 64, "2-9/3"),
             (33, 12, "1,ffffffff")]
    for i, (nbits, buflen, text) in enumerate(seeds):
        c.add("seed-%02d" % i, Provider().int_in_range(0, 300, nbits).integral(2, buflen).raw(text).data())


def cpio_archive(files, fmt):
    """An archive made by the cpio tool from files {path: bytes} (a trailing '/' makes a folder)."""
    with tempfile.TemporaryDirectory() as d:
        for path, data in files.items():
            full = os.path.join(d, path)
            if path.endswith("/"):
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            os.utime(full, (0, 0))
        names = "\n".join(sorted(files)) + "\n"
        return subprocess.run("cd %s && cpio --quiet -o -H %s --owner=0:0 --reproducible" % (d, fmt), input=names.encode(),
                              stdout=subprocess.PIPE, shell=True, check=True).stdout


def cpio(c):
    ucode = {"kernel/": b"", "kernel/x86/": b"", "kernel/x86/microcode/": b"",
             "kernel/x86/microcode/GenuineIntel.bin": bytes(range(256)) * 3,
             "kernel/x86/microcode/AuthenticAMD.bin": b"\x44\x4d\x41\x00" + bytes(61)}
    other = {"init": b"#!/bin/sh\necho hi\n", "etc/": b"", "etc/passwd": b"root:x:0:0::/:/bin/sh\n", "empty": b""}
    newc = cpio_archive(ucode, "newc")
    seeds = {
        "microcode-newc": ("kernel/x86/microcode/", newc),
        "microcode-crc": ("kernel/x86/microcode/", cpio_archive(ucode, "crc")),
        "early-then-main": ("kernel/x86/microcode/GenuineIntel.bin", newc + cpio_archive(other, "newc")),
        "padded-concatenation": ("etc/", cpio_archive(other, "newc") + bytes(512) + newc),
        "truncated": ("kernel/x86/microcode/", newc[:200]),
        "empty-path": ("", cpio_archive(other, "crc")),
    }
    for label, (path, archive) in seeds.items():
        c.add(label, Provider().string(path).raw(archive).data())


def der_element(der, start):
    """(header length, content length) of the element at start."""
    n = der[start + 1]
    if n < 0x80:
        return 2, n
    k = n & 0x7f
    return 2 + k, int.from_bytes(der[start + 2:start + 2 + k], "big")


def openssl_certificates():
    """DER certificates made by openssl: RSA, and EC with extensions."""
    with tempfile.TemporaryDirectory() as d:
        cmds = {
            "rsa": "openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj '/C=XX/O=Vatok Test/CN=vatok kernel'"
                   " -days 30 -set_serial 0x1234567 -outform DER -out rsa.der",
            "ec": "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout e.pem"
                  " -subj '/CN=module signer/emailAddress=keys@vatok.invalid' -addext keyUsage=digitalSignature"
                  " -addext subjectKeyIdentifier=hash -addext basicConstraints=critical,CA:FALSE -days 30"
                  " -outform DER -out ec.der",
        }
        out = {}
        for name, cmd in cmds.items():
            subprocess.run("cd %s && %s" % (d, cmd), shell=True, check=True, stderr=subprocess.DEVNULL)
            with open(os.path.join(d, name + ".der"), "rb") as f:
                out[name] = f.read()
        return out


def asn1(c):
    machines = {"cert": 0, "tbs": 1, "any": 2, "choice": 3}
    for name, der in openssl_certificates().items():
        hdr, _ = der_element(der, 0)
        thdr, tlen = der_element(der, hdr)
        tbs = der[hdr:hdr + thdr + tlen]
        for m, data in (("cert", der), ("tbs", tbs), ("any", der), ("choice", der)):
            c.add("%s-%s" % (name, m), Provider().int_in_range(0, 3, machines[m]).int_in_range(0, 64, 40).raw(data).data())
        # The same certificate with its outer SEQUENCE in indefinite-length form.
        indefinite = b"\x30\x80" + der[hdr:] + b"\x00\x00"
        c.add("%s-indefinite" % name, Provider().int_in_range(0, 3, 0).int_in_range(0, 64, 12).raw(indefinite).data())
    oid = bytes([0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b])
    c.add("oid-short-print", Provider().int_in_range(0, 3, 3).int_in_range(0, 64, 5).raw(b"\x30\x0b" + oid).data())
    c.add("oid-bare", Provider().int_in_range(0, 3, 2).int_in_range(0, 64, 0).raw(oid[2:]).data())


def pubkey(c):
    """Keys and signatures made by openssl, in the order pubkey_fuzz reads them."""
    def seed(which, key, sig):
        return (Provider().int_in_range(0, 3, which).int_in_range(0, 2048, len(key)).raw(key)
                .int_in_range(0, 1024, len(sig)).raw(sig).data())

    with tempfile.TemporaryDirectory() as d:
        def sh(cmd):
            subprocess.run("cd %s && %s" % (d, cmd), shell=True, check=True, stderr=subprocess.DEVNULL)

        def read(name):
            with open(os.path.join(d, name), "rb") as f:
                return f.read()

        sh("openssl genrsa -out rsa.pem 2048 && openssl rsa -in rsa.pem -outform DER -traditional -out priv.der"
           " && openssl rsa -in rsa.pem -RSAPublicKey_out -outform DER -out pub.der"
           " && printf 'vatok' > m && openssl dgst -sha256 -sign rsa.pem -out rsa.sig m")
        c.add("rsa-pub", seed(0, read("pub.der"), read("rsa.sig")))
        c.add("rsa-priv", seed(1, read("priv.der"), read("rsa.sig")))
        for which, curve in ((2, "prime256v1"), (3, "secp384r1")):
            sh("openssl ecparam -name %s -genkey -noout -out %s.pem && openssl ec -in %s.pem -pubout -outform DER"
               " -out %s.spki && openssl dgst -sha256 -sign %s.pem -out %s.sig m" % ((curve,) * 6))
            spki = read(curve + ".spki")
            point = spki[-(65 if which == 2 else 97):]
            c.add("ec-" + curve, seed(which, point, read(curve + ".sig")))


def sample(size, seed=1):
    """About size bytes that compress like a real image: words, tables and noise."""
    import random
    rng = random.Random(seed)
    words = [b"kernel", b"initramfs", b"vatok", b"decompress", b"block", b"window", b"0123456789", b"\n",
             b"  ", b"/sbin/init"]
    out = bytearray()
    while len(out) < size:
        k = rng.randrange(4)
        if k < 2:
            out += rng.choice(words) + b" "
        elif k == 2:
            out += bytes(i * 3 % 256 for i in range(64))
        else:
            out += bytes(rng.randrange(256) for _ in range(48))
    return bytes(out[:size])


def decompressor_seed(stream, chunk=4096):
    return Provider().int_in_range(1, 4096, chunk).raw(stream).data()


def flip(data, at, bit=0):
    b = bytearray(data)
    b[at] ^= 1 << bit
    return bytes(b)


# Each format: the tool's command line (reading standard input), and whether
# a valid stream is still pending a fix (a buffer of exactly the output's
# size is overrun).
COMPRESSORS = {
    "gzip": ("gzip -9 -n -c", False),
    "bzip2": ("bzip2 -c", False),
    "lzma": ("xz --format=lzma -c", False),
    "xz": ("xz --check=crc32 -c", False),
    "lzo": ("lzop -c", False),
    "lz4": ("lz4 -l -q -c", False),
    "zstd": ("zstd -q -c", False),
}


def decompressor(c, cmd, valid_pending):
    sizes = {"empty": 0, "one-byte": 1, "text-3k": 3000, "image-70k": 70000}
    streams = {}
    for label, size in sizes.items():
        streams[label] = tool(cmd, sample(size, seed=size))
        c.add(label, decompressor_seed(streams[label]), pending=valid_pending)
        if size == 3000:
            c.add(label + "-streamed-7", decompressor_seed(streams[label], 7), pending=valid_pending)
    text = streams["text-3k"]
    c.add("truncated-half", decompressor_seed(text[:len(text) // 2]))
    # (LZ4: the magic and one byte of a block length, which must not pass for the end.)
    c.add("truncated-header", decompressor_seed(text[:5]), pending=c.name == "lz4")
    c.add("garbage", decompressor_seed(sample(300, seed=9)))
    c.add("flipped-middle", decompressor_seed(flip(text, len(text) // 2, 3)))
    return streams


def gzip(c):
    s = decompressor(c, *COMPRESSORS["gzip"])
    text = s["text-3k"]
    # Damage the trailer: the CRC-32, the length, or cut it off; each must fail.
    c.add("trailer-crc-flipped", decompressor_seed(flip(text, len(text) - 6)), pending=True)
    c.add("trailer-length-flipped", decompressor_seed(flip(text, len(text) - 2)), pending=True)
    c.add("trailer-truncated", decompressor_seed(text[:-3]), pending=True)
    c.add("named", decompressor_seed(tool("gzip -c", b"x" * 500)))
    c.add("two-members", decompressor_seed(text + s["one-byte"]))


def bzip2(c):
    decompressor(c, *COMPRESSORS["bzip2"])


def lzma(c):
    decompressor(c, *COMPRESSORS["lzma"])


def xz(c):
    s = decompressor(c, *COMPRESSORS["xz"])
    c.add("crc64-x86-filter", decompressor_seed(tool("xz -c --x86 --lzma2", sample(5000, seed=5))))


def lzo(c):
    s = decompressor(c, *COMPRESSORS["lzo"])
    text = s["text-3k"]
    # lzop keeps checksums of each block; damaged ones must be reported (flags and headers
    # vary, so the checksums of the last block and the one before the end marker are hit).
    c.add("block-checksum-flipped", decompressor_seed(flip(text, len(text) - 5)))
    c.add("checksummed", decompressor_seed(tool("lzop -c --crc32", sample(3000, seed=3000))))


def lz4(c):
    s = decompressor(c, *COMPRESSORS["lz4"])
    # Bytes too few for another block length after a valid stream: corruption, not the end.
    c.add("length-word-left-over", decompressor_seed(s["text-3k"] + b"\x01\x02"), pending=True)


def zstd(c):
    decompressor(c, *COMPRESSORS["zstd"])


MAPLE_OPS = {"store": 0, "erase": 2, "insert": 3, "load": 4, "find": 5, "fill": 6, "empty_area": 7}


def maple_op(p, op, first, last, *extra):
    """One step of maple_fuzz: op, first index (as a 16-bit index), length, then the op's own values."""
    p.int_in_range(0, 7, MAPLE_OPS[op])
    if first <= 65535:
        p.int_in_range(0, 3, 1).int_in_range(0, 65535, first)
    else:
        p.int_in_range(0, 3, 2).integral(8, first)
    n = last - first
    if n <= 15:
        p.boolean(True).int_in_range(0, 15, n)
    else:
        p.boolean(False).int_in_range(0, 4095, min(n, 4095))
    if op == "store":
        p.int_in_range(0, 4, 0 if extra[0] is None else 1)
    elif op == "fill":
        p.int_in_range(1, 300, extra[0]).int_in_range(11, 64, extra[1])
    elif op == "empty_area":
        p.int_in_range(1, 3000, extra[0])


def maple(c):
    import random
    for mode in range(4):
        p = Provider().int_in_range(0, 3, mode)
        maple_op(p, "store", 5, 9, 1)
        maple_op(p, "fill", 100, 100, 40, 13)
        maple_op(p, "store", 0, 4000, None)
        maple_op(p, "insert", 70000, 70010)
        maple_op(p, "load", 120, 120)
        maple_op(p, "find", 0, 4095)
        maple_op(p, "erase", 113, 113)
        maple_op(p, "empty_area", 0, 4095, 20)
        maple_op(p, "store", 2**64 - 16, 2**64 - 1, 1)
        c.add("basic-mode%d" % mode, p.data())
    # 300 fixed ten-index ranges, then random stores between them, some spanning
    # several gaps, some erasing: spanning stores ending on a node's last index.
    for mode in range(4):
        rng = random.Random(mode)
        p = Provider().int_in_range(0, 3, mode)
        maple_op(p, "fill", 0, 0, 300, 20)
        for _ in range(1500):
            gap = rng.randrange(300)
            first = gap * 20 + 10 + rng.randrange(10)
            last = min(first + rng.choice([rng.randrange(10), rng.randrange(120)]), 6009)
            maple_op(p, "store", first, max(first, last), None if rng.randrange(5) == 0 else 1)
            # The fixed ranges a wide store covered are written again.
            for k in range(first // 20 + 1, last // 20 + 1):
                maple_op(p, "store", k * 20, k * 20 + 9, 1)
        c.add("fixed-ranges-spanning-stores-mode%d" % mode, p.data())


def rbtree(c):
    import random
    for seed, steps in ((1, 60), (2, 200), (3, 500)):
        rng, p, live = random.Random(seed), Provider(), 0
        for _ in range(steps):
            op = rng.choice([0, 0, 1, 2, 3]) if live else 0
            p.int_in_range(0, 3, op)
            if op <= 1:
                small = rng.randrange(3) > 0
                p.boolean(small)
                p.int_in_range(0, 63, rng.randrange(64)) if small else p.integral(8, rng.getrandbits(64))
                live += 1
            else:
                p.int_in_range(0, live - 1, rng.randrange(live))
                live -= op == 2
        c.add("random-%d" % seed, p.data())


def interval_tree(c):
    import random
    for seed, steps in ((1, 60), (2, 200), (3, 500)):
        rng, p, live = random.Random(seed), Provider(), 0
        for _ in range(steps):
            for _ in range(2):
                kind = rng.choice([0, 0, 1, 1, 2, 3])
                p.int_in_range(0, 3, kind)
                if kind == 0:
                    p.int_in_range(0, 255, rng.randrange(256))
                elif kind == 1:
                    p.int_in_range(0, 65535, rng.randrange(65536))
                elif kind == 2:
                    p.integral(8, rng.getrandbits(64))
                else:
                    p.int_in_range(0, 255, rng.randrange(256))
            op = rng.choice([0, 0, 1, 2]) if live else 0
            p.int_in_range(0, 2, op)
            if op == 0:
                live += 1
            elif op == 1:
                p.int_in_range(0, live - 1, rng.randrange(live))
                live -= 1
        c.add("random-%d" % seed, p.data())


def xarray(c):
    import random

    def index(p, rng):
        kind = rng.choice([0, 0, 0, 1, 1, 1, 1, 2, 3])
        p.int_in_range(0, 3, kind)
        if kind == 0:
            p.int_in_range(0, 63, rng.randrange(64))
        elif kind == 1:
            p.int_in_range(0, 1 << 14, rng.randrange(1 << 14))
        elif kind == 2:
            p.integral(8, rng.getrandbits(64))
        else:
            p.int_in_range(0, 255, rng.randrange(256))

    for seed, steps in ((1, 80), (2, 300), (3, 800)):
        rng, p = random.Random(seed), Provider()
        for _ in range(steps):
            op = rng.choice([0, 0, 1, 2, 3, 4, 4, 5, 6, 7])
            p.int_in_range(0, 7, op)
            index(p, rng)
            p.int_in_range(0, 2, rng.randrange(3))
            if op <= 1:
                p.int_in_range(0, 2**63 - 1, rng.randrange(1 << 40))
            elif op == 3:
                p.boolean(rng.randrange(2)).int_in_range(0, 2**63 - 1, rng.randrange(1 << 20))
            elif op == 7:
                index(p, rng)
                p.boolean(rng.randrange(2)).boolean(rng.randrange(2))
        c.add("random-%d" % seed, p.data())


def rhashtable(c):
    import random
    for seed, steps, hint in ((1, 100, 0), (2, 1500, 8), (3, 2500, 64)):
        rng, p = random.Random(seed), Provider().int_in_range(0, 64, hint)
        # Grow to a few hundred keys, then empty the table again.
        for i in range(steps):
            growing = i < steps * 2 // 3
            op = rng.choice([0, 0, 1, 3, 4] if growing else [2, 2, 2, 3, 4])
            if rng.randrange(40) and op == 4:
                op = 3
            p.int_in_range(0, 4, op)
            small = rng.randrange(2) == 0
            p.boolean(small)
            p.int_in_range(0, 255, rng.randrange(256)) if small else p.integral(4, rng.randrange(600))
        c.add("grow-and-shrink-%d" % seed, p.data())


def timerqueue(c):
    import random

    def add(p, i, expires):
        p.boolean(True).int_in_range(0, 15, i)
        if 0 <= expires <= 31:
            p.boolean(True).int_in_range(0, 31, expires)
        else:
            p.boolean(False).int_in_range(-2**63, 2**63 - 1, expires)

    def delete(p, i):
        p.boolean(False).int_in_range(0, 15, i)

    rng, p, queued = random.Random(1), Provider(), set()
    for _ in range(300):
        i = rng.randrange(16)
        if i in queued:
            delete(p, i)
            queued.discard(i)
        else:
            add(p, i, rng.choice([rng.randrange(32), rng.randrange(-2**63, 2**63)]))
            queued.add(i)
    c.add("random", p.data())
    # Wrong-state calls leave the queue alone: a removed timer deleted again
    # from a 7-timer queue, and a queued timer added again.
    p = Provider()
    for i in range(7):
        add(p, i, 10 + i)
    delete(p, 3)
    delete(p, 3)
    c.add("delete-removed-timer-twice", p.data(), pending=True)
    p = Provider()
    for i in range(7):
        add(p, i, 10 + i)
    add(p, 2, 5)
    c.add("add-queued-timer", p.data(), pending=True)


def kfifo(c):
    import random
    esizes = [1, 2, 4, 8, 12, 16]

    def element_ops(p, rng, steps):
        for _ in range(steps):
            p.int_in_range(0, 2, rng.choice([0, 0, 1, 2])).int_in_range(0, 200, rng.randrange(40))

    for i, (esize, exp, start) in enumerate([(1, 4, 0), (4, 7, 2**32 - 5), (12, 3, 77), (16, 1, 2**31)]):
        p = Provider().int_in_range(0, 2, 0).int_in_range(0, 5, esizes.index(esize)).int_in_range(1, 7, exp)
        p.integral(4, start)
        element_ops(p, random.Random(i), 120)
        c.add("elements-%d" % i, p.data())
    for recsize in (1, 2):
        rng = random.Random(recsize)
        p = Provider().int_in_range(0, 2, 1).boolean(recsize == 1).int_in_range(2, 10, 9)
        for _ in range(150):
            op = rng.choice([0, 0, 1, 2, 3])
            p.int_in_range(0, 3, op)
            if op == 0:
                p.string(bytes(rng.randrange(1, 256) for _ in range(rng.randrange(60))).replace(b"\\", b"/"))
            elif op in (1, 2):
                p.int_in_range(0, 300, rng.randrange(80))
        c.add("records-%d" % recsize, p.data())
    # 2^30 eight-byte elements: positions past 2^29 lie beyond 4 GiB into the buffer.
    for label, start in (("large-high-positions", 2**29 + 3), ("large-wrapping", 2**32 - 2)):
        p = Provider().int_in_range(0, 2, 2).integral(4, start)
        element_ops(p, random.Random(7), 40)
        c.add(label, p.data(), pending=True)
    p = Provider().int_in_range(0, 2, 2).integral(4, 5)
    element_ops(p, random.Random(8), 40)
    c.add("large-low-positions", p.data())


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


def deflate(c):
    """Streams of both formats made by python3's zlib with the kernel's parameters, and plain data."""
    import zlib

    def stream(data, zlib_format, level=None, wbits=None):
        lvl = level if level is not None else (3 if zlib_format else -1)
        co = zlib.compressobj(lvl, zlib.DEFLATED, wbits or (15 if zlib_format else -11), 8, 0)
        return co.compress(data) + co.flush()

    def seed(zlib_format, room, data):
        return Provider().boolean(zlib_format).int_in_range(1, 65536, room).raw(data).data()

    for fmt in (False, True):
        name = "zlib" if fmt else "raw"
        for label, size in {"one-byte": 1, "text-3k": 3000, "image-40k": 40000}.items():
            plain = sample(size, seed=size)
            s = stream(plain, fmt)
            c.add(f"{name}-{label}", seed(fmt, size, s))
            c.add(f"{name}-{label}-short", seed(fmt, max(size - 1, 1), s))
            c.add(f"{name}-{label}-plain", seed(fmt, len(s) + 1, plain))
        text = stream(sample(3000, seed=3000), fmt)
        c.add(f"{name}-truncated", seed(fmt, 3000, text[: len(text) // 2]))
        c.add(f"{name}-flipped", seed(fmt, 3000, flip(text, len(text) // 2, 3)))
    # A raw stream with a 32 KiB window: distances the 2 KiB decoder must refuse.
    c.add("raw-wide-window", seed(False, 8192, stream(sample(6000, seed=6), False, wbits=-15)))


def sg_walk(c):
    # Every input is a valid session: the choices come from its bytes.
    import random
    for i, n in enumerate([16, 200, 1500, 6000]):
        c.add("session-%d" % i, random.Random(i).randbytes(n))


def shutdown_options(c):
    # The first byte picks the option (reboot=, profile=, watchdog_thresh=, nmi_watchdog=,
    # softlockup_panic=); the rest is its value.
    seeds = [(0, "smp2,w"), (0, "panic_warm,s7,k,force"), (1, "schedule,3"), (1, "2"), (2, "-1"), (2, "61"),
             (3, "nopanic"), (4, "0x10"), (1, "kvm,"), (0, "s")]
    for i, (which, value) in enumerate(seeds):
        c.add("seed-%02d" % i, bytes([which]) + value.encode())


def insn(c):
    # One instruction each, in the decoder's forms: prefixes, REX, VEX, EVEX,
    # groups, the immediate kinds, 16-bit addressing, an emulation prefix,
    # and one that runs into the 15-byte limit.
    seeds = {
        "nop": "90", "movabs": "48b88877665544332211", "rip": "8b0510000000", "sib": "8b4498f8",
        "prefixes": "662e3ef36690", "vex2": "c5f877", "vex3": "c4e2f9f7c1", "evex": "62f16c4958d9",
        "evex_disp": "62d17e487f84c878563412", "kvm": "0f0b6b766d0fa2", "group": "f7c078563412",
        "enter": "c8100001", "far": "9a785634121000", "moffs": "a08877665544332211", "addr16": "678b063412",
        "sse": "660f3a0fc103", "long15": "6666666666666666666666668b8001020304",
    }
    for name, hexbytes in seeds.items():
        c.add("seed-" + name, bytes.fromhex(hexbytes))


TARGETS = {f.__name__: f for f in [kstrtox, insn, cmdline, vsnprintf, sscanf, parser, bitmap, cpio, asn1, maple, rbtree,
                                   interval_tree, xarray, rhashtable, timerqueue, kfifo,
                                   gzip, bzip2, lzma, xz, lzo, lz4, zstd, deflate, pubkey,
                                   nlattr, sysctl, dyndbg, synth_uevent, sg_walk, shutdown_options]}


def main():
    names = sys.argv[1:] or sorted(TARGETS)
    for name in names:
        if name not in TARGETS:
            sys.exit("make_corpus.py: no seeds known for %s" % name)
        TARGETS[name](Corpus(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
