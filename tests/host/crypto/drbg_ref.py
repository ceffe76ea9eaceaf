#!/usr/bin/env python3
"""A reference model of the three SP 800-90A generators (Hash_DRBG,
HMAC_DRBG, CTR_DRBG with AES and the block-cipher derivation function),
written from the standard with Python's own hashes and the cryptography
package's AES, and the kernel's seeding flow in test-entropy mode around it.

It writes the known-answer rows of the DRBG self-test table
(crypto/testmgr_drbg_vectors.h) and the long-output cases of the host
tests (tests/host/crypto/drbg_long_cases.h). With --check it regenerates
both and fails when the files in the tree differ, so the vectors stay the
model's output.
"""
import hashlib
import hmac
import sys
from pathlib import Path

MAX_SLICE = 65536


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def _sbox():
    box = [0] * 256
    p = q = 1
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ (((q << 1) | (q >> 7)) & 0xFF) ^ (((q << 2) | (q >> 6)) & 0xFF) \
            ^ (((q << 3) | (q >> 5)) & 0xFF) ^ (((q << 4) | (q >> 4)) & 0xFF)
        box[p] = x ^ 0x63
        if p == 1:
            break
    box[0] = 0x63
    return box


SBOX = _sbox()


def _expand_key(key):
    nk = len(key) // 4
    rounds = nk + 6
    w = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        t = list(w[i - 1])
        if i % nk == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        elif nk > 6 and i % nk == 4:
            t = [SBOX[b] for b in t]
        w.append([a ^ b for a, b in zip(w[i - nk], t)])
    return [sum(w[4 * r:4 * r + 4], []) for r in range(rounds + 1)]


_KEYS = {}


def aes_block(key, block):
    """FIPS 197 encryption of one block (column-major state)."""
    rk = _KEYS.get(key)
    if rk is None:
        rk = _KEYS[key] = _expand_key(key)
    s = [b ^ k for b, k in zip(block, rk[0])]
    for r in range(1, len(rk)):
        s = [SBOX[b] for b in s]
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]
        if r != len(rk) - 1:
            m = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                t = a[0] ^ a[1] ^ a[2] ^ a[3]
                m += [a[i] ^ t ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
            s = m
        s = [b ^ k for b, k in zip(s, rk[r])]
    return bytes(s)


def be_add(a, b, nbytes):
    """(a + b) mod 2^(8 nbytes), both big-endian byte strings or ints."""
    ia = int.from_bytes(a, "big") if isinstance(a, bytes) else a
    ib = int.from_bytes(b, "big") if isinstance(b, bytes) else b
    return ((ia + ib) % (1 << (8 * nbytes))).to_bytes(nbytes, "big")


class HashDRBG:
    def __init__(self, hname, seedlen):
        self.hname = hname
        self.seedlen = seedlen
        self.outlen = hashlib.new(hname).digest_size

    def H(self, data):
        return hashlib.new(self.hname, data).digest()

    def hash_df(self, data, nbytes):
        out = b""
        counter = 1
        while len(out) < nbytes:
            out += self.H(bytes([counter]) + (nbytes * 8).to_bytes(4, "big") + data)
            counter += 1
        return out[:nbytes]

    def instantiate(self, seed_material):
        self.V = self.hash_df(seed_material, self.seedlen)
        self.C = self.hash_df(b"\x00" + self.V, self.seedlen)
        self.reseed_counter = 1

    def reseed(self, entropy, addtl):
        self.V = self.hash_df(b"\x01" + self.V + entropy + addtl, self.seedlen)
        self.C = self.hash_df(b"\x00" + self.V, self.seedlen)
        self.reseed_counter = 1

    def generate(self, n, addtl):
        if addtl:
            w = self.H(b"\x02" + self.V + addtl)
            self.V = be_add(self.V, w, self.seedlen)
        data = self.V
        out = b""
        while len(out) < n:
            out += self.H(data)
            data = be_add(data, 1, self.seedlen)
        H = self.H(b"\x03" + self.V)
        v = int.from_bytes(self.V, "big") + int.from_bytes(H, "big") + int.from_bytes(self.C, "big")
        self.V = be_add(v, self.reseed_counter, self.seedlen)
        self.reseed_counter += 1
        return out[:n]


class HmacDRBG:
    def __init__(self, hname):
        self.hname = hname
        self.outlen = hashlib.new(hname).digest_size

    def mac(self, key, data):
        return hmac.new(key, data, self.hname).digest()

    def update(self, provided):
        self.K = self.mac(self.K, self.V + b"\x00" + provided)
        self.V = self.mac(self.K, self.V)
        if not provided:
            return
        self.K = self.mac(self.K, self.V + b"\x01" + provided)
        self.V = self.mac(self.K, self.V)

    def instantiate(self, seed_material):
        self.K = b"\x00" * self.outlen
        self.V = b"\x01" * self.outlen
        self.update(seed_material)
        self.reseed_counter = 1

    def reseed(self, entropy, addtl):
        self.update(entropy + addtl)
        self.reseed_counter = 1

    def generate(self, n, addtl):
        if addtl:
            self.update(addtl)
        out = b""
        while len(out) < n:
            self.V = self.mac(self.K, self.V)
            out += self.V
        self.update(addtl)
        self.reseed_counter += 1
        return out[:n]


class CtrDRBG:
    def __init__(self, keylen):
        self.keylen = keylen
        self.seedlen = keylen + 16

    def bcc(self, key, data):
        chain = b"\x00" * 16
        for i in range(0, len(data), 16):
            chain = aes_block(key, bytes(x ^ y for x, y in zip(chain, data[i:i + 16])))
        return chain

    def df(self, data, nbytes):
        S = len(data).to_bytes(4, "big") + nbytes.to_bytes(4, "big") + data + b"\x80"
        S += b"\x00" * ((16 - len(S) % 16) % 16)
        K = bytes(range(32))[:self.keylen]
        temp = b""
        i = 0
        while len(temp) < self.keylen + 16:
            temp += self.bcc(K, i.to_bytes(4, "big") + b"\x00" * 12 + S)
            i += 1
        K, X = temp[:self.keylen], temp[self.keylen:self.keylen + 16]
        out = b""
        while len(out) < nbytes:
            X = aes_block(K, X)
            out += X
        return out[:nbytes]

    def update(self, provided):
        temp = b""
        while len(temp) < self.seedlen:
            self.V = be_add(self.V, 1, 16)
            temp += aes_block(self.Key, self.V)
        temp = bytes(x ^ y for x, y in zip(temp[:self.seedlen], provided))
        self.Key, self.V = temp[:self.keylen], temp[self.keylen:]

    def instantiate(self, seed_material):
        self.Key = b"\x00" * self.keylen
        self.V = b"\x00" * 16
        self.update(self.df(seed_material, self.seedlen))
        self.reseed_counter = 1

    def reseed(self, entropy, addtl):
        self.update(self.df(entropy + addtl, self.seedlen))
        self.reseed_counter = 1

    def generate(self, n, addtl):
        if addtl:
            provided = self.df(addtl, self.seedlen)
            self.update(provided)
        else:
            provided = b"\x00" * self.seedlen
        return self._generate(n, provided)

    def _generate(self, n, provided):
        out = b""
        while len(out) < n:
            self.V = be_add(self.V, 1, 16)
            out += aes_block(self.Key, self.V)
        self.update(provided)
        self.reseed_counter += 1
        return out[:n]


# name, kind, parameters, strength, blocklen: the kernel's core table in order.
CORES = [
    ("ctr_aes128", "ctr", 16, 16, 16),
    ("ctr_aes192", "ctr", 24, 24, 16),
    ("ctr_aes256", "ctr", 32, 32, 16),
    ("sha1", "hash", ("sha1", 55), 16, 20),
    ("sha384", "hash", ("sha384", 111), 32, 48),
    ("sha512", "hash", ("sha512", 111), 32, 64),
    ("sha256", "hash", ("sha256", 55), 32, 32),
    ("hmac_sha1", "hmac", "sha1", 16, 20),
    ("hmac_sha384", "hmac", "sha384", 32, 48),
    ("hmac_sha256", "hmac", "sha256", 32, 32),
    ("hmac_sha512", "hmac", "sha512", 32, 64),
]


def make(core):
    _, kind, param, _, _ = core
    if kind == "ctr":
        return CtrDRBG(param)
    if kind == "hash":
        return HashDRBG(*param)
    return HmacDRBG(param)


class KernelDRBG:
    """The kernel's flow around a mechanism with test entropy set."""

    def __init__(self, core, pr, entropy, pers):
        self.m = make(core)
        self.pr = pr
        self.entropy = entropy
        self.m.instantiate(entropy + pers)

    def set_entropy(self, entropy):
        self.entropy = entropy

    def random(self, n, addtl=b""):
        out = b""
        while True:
            slice_len = min(n - len(out), MAX_SLICE)
            a = addtl
            if self.pr:
                self.m.reseed(self.entropy, a)
                a = b""
            out += self.m.generate(slice_len, a)
            if len(out) >= n:
                return out


def material(label, n):
    out = b""
    i = 0
    while len(out) < n:
        out += hashlib.sha512(f"{label}/{i}".encode()).digest()
        i += 1
    return out[:n]


EXPECTED_LEN = {
    "ctr_aes128": 64, "ctr_aes192": 100, "ctr_aes256": 300, "sha1": 80, "sha384": 96, "sha512": 128,
    "sha256": 100, "hmac_sha1": 80, "hmac_sha384": 96, "hmac_sha256": 100, "hmac_sha512": 128,
}


def vector(core, pr, idx):
    name, _, _, strength, _ = core
    driver = ("drbg_pr_" if pr else "drbg_nopr_") + name
    ent_len = strength * 3 // 2
    v = {
        "driver": driver,
        "entropy": material(driver + "/entropy", ent_len),
        "entpra": material(driver + "/entpra", strength) if pr else b"",
        "entprb": material(driver + "/entprb", strength) if pr else b"",
        "addtla": material(driver + "/addtla", strength) if (pr or idx % 3) else b"",
        "addtlb": material(driver + "/addtlb", strength) if (pr or idx % 3) else b"",
        "pers": material(driver + "/pers", strength) if (idx % 2 == (0 if pr else 1)) else b"",
    }
    n = EXPECTED_LEN[name] if not (pr and name == "ctr_aes256") else 64
    d = KernelDRBG(core, pr, v["entropy"], v["pers"])
    if pr:
        d.set_entropy(v["entpra"])
    d.random(n, v["addtla"])
    if pr:
        d.set_entropy(v["entprb"])
    v["expected"] = d.random(n, v["addtlb"])
    return v


HEADER_NOTE = "/* Generated by tests/host/crypto/drbg_ref.py from its SP 800-90A model; do not edit. */\n"


def vectors_header():
    out = [HEADER_NOTE,
           "/*\n * Known answers of the 22 DRBG rows: one vector each, entropy given\n"
           " * through the test-entropy hook, the second output compared.\n */\n",
           "#ifndef _CRYPTO_TESTMGR_DRBG_VECTORS_H\n#define _CRYPTO_TESTMGR_DRBG_VECTORS_H\n\n",
           "#include <crypto/testmgr.h>\n\n"]
    for pr in (False, True):
        for idx, core in enumerate(CORES):
            v = vector(core, pr, idx)
            fields = []
            for f in ("entropy", "entpra", "entprb", "addtla", "addtlb", "pers", "expected"):
                arr = f"{v['driver']}_{f}"
                if v[f]:
                    out.append(f"static const u8 {arr}[] = {{\n")
                    for i in range(0, len(v[f]), 12):
                        out.append("\t" + ", ".join(f"0x{b:02x}" for b in v[f][i:i + 12]) + ",\n")
                    out.append("};\n")
                    fields.append(f"\t  .{f} = {arr},\n")
                else:
                    fields.append(f"\t  .{f} = nullptr,\n")
            out.append(f"static const struct drbg_testvec {v['driver']}_tv_template[] = {{\n\t{{\n")
            out.extend(fields)
            out.append(f"\t  .entropylen = {len(v['entropy'])},\n")
            out.append(f"\t  .entprlen = {len(v['entpra'])},\n")
            out.append(f"\t  .addtllen = {len(v['addtla'])},\n")
            out.append(f"\t  .perslen = {len(v['pers'])},\n")
            out.append(f"\t  .expectedlen = {len(v['expected'])} }},\n}};\n\n")
    out.append("#endif\n")
    return "".join(out)


# Long requests: cut into 65536 + 34464 byte slices, with and without
# prediction resistance; the host tests compare a SHA-256 of the output.
LONG_CASES = [("hmac_sha256", True), ("hmac_sha256", False), ("ctr_aes256", True), ("ctr_aes256", False),
              ("sha512", True), ("sha1", False)]


def long_header():
    out = [HEADER_NOTE, "#ifndef DRBG_LONG_CASES_H\n#define DRBG_LONG_CASES_H\n\n",
           "struct drbg_long_case {\n\tconst char *driver;\n\tconst char *entropy, *pers, *addtl;\n"
           "\tunsigned int len;\n\tconst char *sha256;\n};\n\n",
           "/* Hexadecimal inputs; the output's SHA-256 after one request of len bytes. */\n",
           "static const struct drbg_long_case drbg_long_cases[] = {\n"]
    cores = {c[0]: c for c in CORES}
    for name, pr in LONG_CASES:
        core = cores[name]
        driver = ("drbg_pr_" if pr else "drbg_nopr_") + name
        strength = core[3]
        entropy = material(driver + "/long-entropy", strength * 3 // 2)
        pers = material(driver + "/long-pers", strength)
        addtl = material(driver + "/long-addtl", 7)
        d = KernelDRBG(core, pr, entropy, pers)
        data = d.random(100000, addtl)
        out.append(f'\t{{ "{driver}", "{entropy.hex()}",\n\t  "{pers.hex()}", "{addtl.hex()}", 100000,\n'
                   f'\t  "{hashlib.sha256(data).hexdigest()}" }},\n')
    out.append("};\n\n#endif\n")
    return "".join(out)


def main():
    root = Path(__file__).resolve().parents[3]
    files = {root / "crypto/testmgr_drbg_vectors.h": vectors_header(),
             root / "tests/host/crypto/drbg_long_cases.h": long_header()}
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        bad = [str(p) for p, text in files.items() if not p.exists() or p.read_text() != text]
        if bad:
            print("differs from the model's output:", *bad)
            return 1
        print("DRBG vectors match the reference model")
        return 0
    for p, text in files.items():
        p.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
