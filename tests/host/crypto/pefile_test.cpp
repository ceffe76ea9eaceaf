/*
 * Authenticode pieces on a small hand-made PE32+ image: header and
 * wrapper checks, the signed content, the image digest (sections in file
 * order, checksum and certificate table left out), and images whose
 * section data or trailing span lie outside the file.
 */
#include <gtest/gtest.h>

#include <crypto/hash.h>
#include <crypto/pefile.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "fixtures/signature_suite.h"

#include <vector>

namespace {

using bytes = std::vector<u8>;

void put16(bytes &b, size_t at, u16 v)
{
	b[at] = (u8)v;
	b[at + 1] = (u8)(v >> 8);
}

void put32(bytes &b, size_t at, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (u8)(v >> (8 * i));
}

constexpr size_t OPT = 88, DIRS = OPT + 112, SECS = DIRS + 16 * 8, HDR = 0x200, CERT = 0x400;

/* Two sections listed in reverse file order, then an 8-byte-padded certificate table. */
bytes make_image()
{
	bytes b(CERT + 0x18);
	for (size_t i = 0; i < b.size(); i++)
		b[i] = (u8)(i * 7 + 3);
	memset(b.data(), 0, HDR);
	put16(b, 0, 0x5a4d);
	put32(b, 60, 64);
	put32(b, 64, 0x00004550);
	put16(b, 64 + 6, 2);
	put16(b, OPT, 0x20b);
	put32(b, OPT + 60, HDR);
	put32(b, OPT + 64, 0xdeadbeef);	/* checksum */
	put32(b, OPT + 108, 16);
	put32(b, DIRS + 4 * 8, CERT);
	put32(b, DIRS + 4 * 8 + 4, 0x18);
	memcpy(&b[SECS], ".data\0\0\0", 8);
	put32(b, SECS + 16, 0x100);
	put32(b, SECS + 20, 0x300);
	memcpy(&b[SECS + 40], ".text\0\0\0", 8);
	put32(b, SECS + 40 + 16, 0x100);
	put32(b, SECS + 40 + 20, 0x200);
	/* WIN_CERTIFICATE: length 0x14, revision 2.0, PKCS signed data, a 12-byte element. */
	put32(b, CERT, 0x14);
	put16(b, CERT + 4, 0x0200);
	put16(b, CERT + 6, 0x0002);
	b[CERT + 8] = 0x30;
	b[CERT + 9] = 0x0a;
	return b;
}

bytes sha1(const bytes &data)
{
	struct crypto_shash *tfm = crypto_alloc_shash("sha1", 0, 0);
	EXPECT_FALSE(IS_ERR(tfm));
	bytes out(20);
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, data.data(), data.size(), out.data()), 0);
	crypto_free_shash(tfm);
	return out;
}

/* The Authenticode digest of make_image's layout, spelled out span by span. */
bytes expected_digest(const bytes &b)
{
	bytes in;
	auto add = [&](size_t from, size_t to) { in.insert(in.end(), b.begin() + from, b.begin() + to); };
	add(0, OPT + 64);
	add(OPT + 68, DIRS + 4 * 8);
	add(DIRS + 5 * 8, HDR);
	add(0x200, 0x300); /* .text first: it comes first in the file */
	add(0x300, 0x400);
	return sha1(in);
}

class pefile : public signature_suite {
protected:
	int digest(const bytes &img, const bytes &want)
	{
		struct pefile_context ctx = {};
		int ret = pefile_parse_binary(img.data(), img.size(), &ctx);
		if (ret)
			return ret;
		ctx.digest = want.data();
		ctx.digest_len = want.size();
		ctx.digest_algo = "sha1";
		return pefile_digest_pe(img.data(), img.size(), &ctx);
	}
};

} // namespace

TEST_F(pefile, headers_and_wrapper)
{
	bytes img = make_image();
	struct pefile_context ctx = {};
	ASSERT_EQ(pefile_parse_binary(img.data(), img.size(), &ctx), 0);
	EXPECT_EQ(ctx.header_size, HDR);
	EXPECT_EQ(ctx.n_sections, 2u);
	EXPECT_EQ(ctx.certs_size, 0x18u);
	ASSERT_EQ(pefile_strip_sig_wrapper(img.data(), &ctx), 0);
	EXPECT_EQ(ctx.sig_offset, CERT + 8);
	EXPECT_EQ(ctx.sig_len, 12u); /* the padding behind the element is dropped */

	struct {
		size_t at;
		u32 value;
		bool wide;
		int ret;
	} cases[] = {
		{ 0, 0x5a4e, false, -ELIBBAD },		/* MZ magic */
		{ 60, 0x10, true, -ELIBBAD },		/* PE header inside the MS-DOS header */
		{ 60, 0xfffffff0, true, -ELIBBAD },	/* PE header past the end */
		{ OPT, 0x10c, false, -ELIBBAD },	/* optional header magic */
		{ OPT + 60, 0x1000, true, -ELIBBAD },	/* header size past the end */
		{ OPT + 108, 0x40, true, -ELIBBAD },	/* directory past the header size */
		{ DIRS + 4 * 8 + 4, 0, true, -ENODATA },	/* unsigned */
		{ DIRS + 4 * 8 + 4, 0x1000, true, -ELIBBAD },	/* certificate table past the end */
		{ 64 + 6, 0x30, false, -ELIBBAD },	/* sections past the header size */
	};
	for (const auto &c : cases) {
		bytes bad = img;
		if (c.wide)
			put32(bad, c.at, c.value);
		else
			put16(bad, c.at, (u16)c.value);
		struct pefile_context bctx = {};
		EXPECT_EQ(pefile_parse_binary(bad.data(), bad.size(), &bctx), c.ret) << c.at;
	}
	for (size_t len : { (size_t)0, (size_t)1, (size_t)63, (size_t)64, (size_t)100, HDR }) {
		struct pefile_context bctx = {};
		EXPECT_EQ(pefile_parse_binary(img.data(), len, &bctx), -ELIBBAD) << len;
	}

	struct {
		size_t at;
		u32 value;
		int width;
		int ret;
	} wrappers[] = {
		{ CERT + 4, 0x0100, 2, -ENOTSUPP },
		{ CERT + 6, 0x0001, 2, -ENOTSUPP },
		{ CERT, 0x19, 4, -ELIBBAD },	/* bigger than the table */
		{ CERT, 0x0b, 4, -EKEYREJECTED },	/* fewer than 4 bytes of signature */
		{ CERT + 8, 0x31, 1, -ELIBBAD },	/* not a SEQUENCE */
		{ CERT + 9, 0x20, 1, -ELIBBAD },	/* longer than what is there */
		{ CERT + 9, 0x83, 1, -EMSGSIZE },
	};
	for (const auto &w : wrappers) {
		bytes bad = img;
		if (w.width == 4)
			put32(bad, w.at, w.value);
		else if (w.width == 2)
			put16(bad, w.at, (u16)w.value);
		else
			bad[w.at] = (u8)w.value;
		struct pefile_context bctx = {};
		ASSERT_EQ(pefile_parse_binary(bad.data(), bad.size(), &bctx), 0);
		EXPECT_EQ(pefile_strip_sig_wrapper(bad.data(), &bctx), w.ret) << w.at;
	}
}

TEST_F(pefile, image_digest)
{
	bytes img = make_image();
	bytes want = expected_digest(img);
	EXPECT_EQ(digest(img, want), 0);

	bytes other = img;
	other[OPT + 65] ^= 0xff; /* checksum */
	other[CERT + 10] ^= 0xff; /* certificate table */
	EXPECT_EQ(digest(other, want), 0);
	other[0x2f0] ^= 1; /* section data */
	EXPECT_EQ(digest(other, want), -EKEYREJECTED);
	bytes short_want(want.begin(), want.end() - 1);
	EXPECT_EQ(digest(img, short_want), -EBADMSG);

	const void *start;
	unsigned len;
	ASSERT_EQ(pefile_find_section(".text", img.data(), img.size(), &start, &len), 0);
	EXPECT_EQ(start, img.data() + 0x200);
	EXPECT_EQ(len, 0x100u);
	EXPECT_EQ(pefile_find_section(".bss", img.data(), img.size(), &start, &len), -ENODATA);
}

/* Ranges the headers state but the file does not hold are refused before any hashing. */
TEST_F(pefile, crafted_ranges_are_refused)
{
	bytes img = make_image();
	bytes want = expected_digest(img);
	struct {
		size_t at;
		u32 value;
	} cases[] = {
		{ SECS + 20, 0x400 },		/* .data runs past the end */
		{ SECS + 20, 0xffffff80 },	/* its offset wraps */
		{ SECS + 16, 0xfffffff0 },	/* its size wraps */
	};
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		bytes bad = img;
		put32(bad, cases[i].at, cases[i].value);
		EXPECT_EQ(digest(bad, want), -ELIBBAD) << i;
		const void *start;
		unsigned len;
		EXPECT_EQ(pefile_find_section(".data", bad.data(), bad.size(), &start, &len), -ELIBBAD) << i;
	}
	/* Sections cover less than the image, and the certificate table is larger than what is left. */
	bytes bad = img;
	put32(bad, SECS + 16, 0x10);
	put32(bad, SECS + 40 + 16, 0x10);
	put32(bad, DIRS + 4 * 8, HDR);
	put32(bad, DIRS + 4 * 8 + 4, 0x210);
	EXPECT_EQ(digest(bad, want), -ELIBBAD);
}

TEST(mscode, signed_content)
{
	auto content = [](u8 last_oid_byte) {
		bytes type_oid = { 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, last_oid_byte };
		bytes inner = { 0x30, (u8)(type_oid.size() + 2) };
		inner.insert(inner.end(), type_oid.begin(), type_oid.end());
		inner.push_back(0x05);
		inner.push_back(0x00);
		bytes di = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14 };
		for (int i = 0; i < 20; i++)
			di.push_back((u8)i);
		bytes out = { 0x30, (u8)(inner.size() + di.size()) };
		out.insert(out.end(), inner.begin(), inner.end());
		out.insert(out.end(), di.begin(), di.end());
		return out;
	};
	for (u8 oid : { 0x0f, 0x15 }) {
		bytes c = content(oid);
		struct pefile_context ctx = {};
		ASSERT_EQ(mscode_parse(&ctx, c.data() + 2, c.size() - 2, 2), 0);
		EXPECT_STREQ(ctx.digest_algo, "sha1");
		EXPECT_EQ(ctx.digest_len, 20u);
		kfree(ctx.digest);
	}
	bytes c = content(0x0c); /* SpcSpOpusInfo: known, not a content type */
	struct pefile_context ctx = {};
	EXPECT_EQ(mscode_parse(&ctx, c.data() + 2, c.size() - 2, 2), -EBADMSG);
	kfree(ctx.digest);
}
