/*
 * Small encoders: MAC address text, UCS-2 strings and their UTF-8 form,
 * base64 and binary-coded decimal.
 */
#include <vatok/base64.h>
#include <vatok/bcd.h>
#include <vatok/net_utils.h>
#include <vatok/string.h>
#include <vatok/ucs2_string.h>

namespace {

TEST(MacPton, Table)
{
	struct row {
		const char *in;
		bool ok;
	} rows[] = {
		{ "00:1A:2b:3c:4d:5e", true },	    { "00:1a:2b:3c:4d:5e:ff", true },
		{ "00-1a-2b-3c-4d-5e", false },	    { "00:1a:2b:3c:4d", false },
		{ "00:1a:2b:3c:4d:5", false },	    { "00:1a:2b:3c:4d:5g", false },
		{ "0:01a:2b:3c:4d:5e", false },	    { "", false },
		{ "00:1a:2b:3c:4d:5e ", true },
	};

	for (const auto &r : rows) {
		u8 mac[6] = { 9, 9, 9, 9, 9, 9 };

		EXPECT_EQ(mac_pton(r.in, mac), r.ok) << r.in;
		if (r.ok) {
			const u8 want[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
			EXPECT_EQ(memcmp(mac, want, 6), 0) << r.in;
		} else {
			const u8 untouched[6] = { 9, 9, 9, 9, 9, 9 };
			EXPECT_EQ(memcmp(mac, untouched, 6), 0) << r.in;
		}
	}

	/* A short text is rejected without reading past its end. */
	char *shortmac = (char *)malloc(3);
	memcpy(shortmac, "00", 3);
	u8 mac[6];
	EXPECT_FALSE(mac_pton(shortmac, mac));
	free(shortmac);
}

TEST(Ucs2, LengthsAndCompare)
{
	const ucs2_char_t s[] = { 'a', 'b', 0x20ac, 0 };
	const ucs2_char_t t[] = { 'a', 'b', 0x20ad, 0 };
	const ucs2_char_t u[] = { 'a', 0 };

	EXPECT_EQ(ucs2_strlen(s), 3u);
	EXPECT_EQ(ucs2_strnlen(s, 2), 2u);
	EXPECT_EQ(ucs2_strnlen(s, 10), 3u);
	EXPECT_EQ(ucs2_strsize(s, 100), 6u);
	EXPECT_EQ(ucs2_strsize(s, 5), 4u);
	EXPECT_EQ(ucs2_strncmp(s, t, 3), -1);
	EXPECT_EQ(ucs2_strncmp(t, s, 3), 1);
	EXPECT_EQ(ucs2_strncmp(s, t, 2), 0);
	EXPECT_EQ(ucs2_strncmp(s, s, 10), 0);
	EXPECT_EQ(ucs2_strncmp(u, s, 10), -1);
	EXPECT_EQ(ucs2_strncmp(s, t, 0), 0);

	/* The bound is checked before the unit is read. */
	ucs2_char_t *bounded = (ucs2_char_t *)malloc(2 * sizeof(ucs2_char_t));
	bounded[0] = 'x';
	bounded[1] = 'y';
	EXPECT_EQ(ucs2_strnlen(bounded, 2), 2u);
	free(bounded);
}

TEST(Ucs2, Utf8)
{
	const ucs2_char_t euro[] = { 0x20ac, 0 };
	const ucs2_char_t mixed[] = { 'A', 0xe9, 0x20ac, 0xd83d, 0 };
	u8 out[16];

	EXPECT_EQ(ucs2_utf8size(mixed), 1u + 2 + 3 + 3);

	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 2), 0u);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0x55);

	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 3), 3u);
	EXPECT_EQ(memcmp(out, "\xe2\x82\xac\x55", 4), 0) << "no NUL without room";

	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 4), 3u);
	EXPECT_EQ(memcmp(out, "\xe2\x82\xac", 4), 0);

	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, sizeof(out)), 9u);
	EXPECT_EQ(memcmp(out, "A\xc3\xa9\xe2\x82\xac\xed\xa0\xbd", 10), 0);

	/* Stops at the first unit that no longer fits. */
	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 5), 3u);
	EXPECT_EQ(memcmp(out, "A\xc3\xa9", 4), 0);
}

TEST(Base64, EncodeDecodeTable)
{
	struct row {
		const char *raw, *enc;
	} rows[] = {
		{ "", "" },	    { "f", "Zg==" },	  { "fo", "Zm8=" },	   { "foo", "Zm9v" },
		{ "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
		{ "\xff\xfe\xfd", "//79" }, { "\x00\x10\x83", "ABCD" },
	};

	for (const auto &r : rows) {
		char enc[32];
		u8 dec[32];
		int rawlen = strlen(r.raw);
		if (!strcmp(r.enc, "ABCD"))
			rawlen = 3;

		int n = base64_encode((const u8 *)r.raw, rawlen, enc);
		EXPECT_EQ(std::string(enc, n), r.enc);
		EXPECT_EQ(base64_decode(r.enc, strlen(r.enc), dec), rawlen) << r.enc;
		EXPECT_EQ(memcmp(dec, r.raw, rawlen), 0) << r.enc;
	}
}

TEST(Base64, DecodeRejects)
{
	struct row {
		const char *in;
		int len;
		int ret;
	} rows[] = {
		{ "Zg==", 4, 1 },    { "Zg", 2, 1 },	  /* padding not required */
		{ "Zh==", 4, -1 },   { "Zh", 2, -1 },	  /* nonzero leftover bits */
		{ "Z!==", 4, -1 },   { "Zg\0=", 4, -1 }, /* outside the alphabet, NUL */
		{ "Zm=v", 4, -1 },   /* padding would swallow data bits */
		{ "Zg==Zg==", 8, 2 }, { "", 0, 0 },	  { "Zg==", -1, 0 },
		{ "Z", 1, -1 },	     { "A", 1, 0 },
	};

	for (const auto &r : rows) {
		u8 dec[8];
		EXPECT_EQ(base64_decode(r.in, r.len, dec), r.ret) << r.in;
	}
}

TEST(Bcd, RoundTrip)
{
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(_bcd2bin(0x00), 0u);
	EXPECT_EQ(_bcd2bin(0x99), 99u);
	for (unsigned int v = 0; v < 100; v++)
		EXPECT_EQ(_bcd2bin(_bin2bcd(v)), v);
	/* No check above 99: the tens carry into the top nibble. */
	EXPECT_EQ(_bin2bcd(123), (12 << 4) + 3);
}

} // namespace
