/*
 * Version-1 signature checks against signatures made by openssl with a
 * fresh RSA key, through libgcrypt's multi-precision integers.
 */
#include <vatok/digsig.h>
#include <vatok/errno.h>
#include <vatok/err.h>
#include <vatok/mpi.h>
#include <vatok/slab.h>

#include <vatok_host/crypto.h>
#include <vatok_host/keys.h>
#include <vatok_host/shim.h>

#include "tool.h"

using namespace codec_test;

namespace {

bytes from_hex(const std::string &hex)
{
	bytes out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
	return out;
}

/* The MPI encoding: 16-bit big-endian bit count, then the value's bytes. */
bytes mpi(bytes v)
{
	while (!v.empty() && v[0] == 0)
		v.erase(v.begin());
	unsigned bits = v.empty() ? 0 : (unsigned)(v.size() - 1) * 8 + (32 - __builtin_clz(v[0]));
	bytes out = { (unsigned char)(bits >> 8), (unsigned char)bits };
	out.insert(out.end(), v.begin(), v.end());
	return out;
}

bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class digsig : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (!have_tool("openssl"))
			return;
		dir = temp_dir();
		if (!run("cd " + dir + " && openssl genrsa -out dk.pem 2048 >/dev/null 2>&1 && openssl rsa -in dk.pem" +
			 " -noout -modulus > dk.mod 2>/dev/null"))
			return;
		bytes mod = read_file(dir + "/dk.mod");
		std::string text(mod.begin(), mod.end());
		text = text.substr(text.find('=') + 1);
		text.erase(text.find_last_not_of("\n") + 1);
		modulus = from_hex(text);
	}

	void SetUp() override
	{
		if (modulus.empty())
			GTEST_SKIP() << "openssl is not installed";
		vatok_host::crypto_make_available("sha1", "sha1-generic");
		ASSERT_EQ(digsig_init(), 0);
		vatok_host::keys_clear();
		keyring = vatok_host::key_add("keyring", {});
		vatok_host::key_add("12345678", pubkey(2));
		vatok_host::take_log();
	}

	void TearDown() override
	{
		digsig_cleanup();
		EXPECT_EQ(vatok_host::key_refs_held(), 0);
		vatok_host::keys_clear();
	}

	static bytes pubkey(unsigned char nmpi)
	{
		bytes p = { 1, 0, 0, 0, 0, 0 /* RSA */, nmpi };
		p = cat(p, mpi(modulus));
		return cat(p, mpi({ 0x01, 0x00, 0x01 }));
	}

	static bytes header()
	{
		/* Version 1, a timestamp, RSA, a header that claims SHA-256, key 0x12345678. */
		return { 1, 0x65, 0x43, 0x21, 0x00, 0, 2, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 1 };
	}

	/* Signs an arbitrary value with type-1 padding and no DigestInfo. */
	static bytes raw_sign(const bytes &value)
	{
		write_file(dir + "/value.bin", value);
		if (!run("cd " + dir + " && openssl pkeyutl -sign -inkey dk.pem -in value.bin -out value.sig" +
			 " -pkeyopt rsa_padding_mode:pkcs1 2>/dev/null"))
			return {};
		return read_file(dir + "/value.sig");
	}

	static bytes sha1(const bytes &data)
	{
		write_file(dir + "/data.bin", data);
		run("cd " + dir + " && openssl dgst -sha1 -binary data.bin > data.sha1");
		return read_file(dir + "/data.sha1");
	}

	/* A version-1 signature of data: header, then the MPI of the RSA value. */
	static bytes sign(const bytes &data, const bytes &hdr)
	{
		bytes s = raw_sign(sha1(cat(data, hdr)));
		return cat(hdr, mpi(s));
	}

	int verify(struct key *ring, const bytes &sig, const bytes &data)
	{
		return digsig_verify(ring, reinterpret_cast<const char *>(sig.data()), (int)sig.size(),
				     reinterpret_cast<const char *>(data.data()), (int)data.size());
	}

	static std::string dir;
	static bytes modulus;
	struct key *keyring = nullptr;
};

std::string digsig::dir;
bytes digsig::modulus;

TEST_F(digsig, a_signature_made_by_openssl_verifies)
{
	bytes data = sample(1000, 8);
	bytes sig = sign(data, header());
	ASSERT_GT(sig.size(), 16u + 2 + 200);
	EXPECT_EQ(verify(keyring, sig, data), 0);
	/* Without a keyring the caller's keyrings are searched. */
	EXPECT_EQ(verify(nullptr, sig, data), 0);
}

TEST_F(digsig, corrupted_signatures_and_data_fail)
{
	bytes data = sample(1000, 9);
	bytes sig = sign(data, header());

	bytes flipped = sig;
	flipped[100] ^= 0x01;
	EXPECT_EQ(verify(keyring, flipped, data), -EINVAL);

	bytes other = data;
	other[0] ^= 0x80;
	EXPECT_EQ(verify(keyring, sig, other), -EINVAL);

	/* The header is hashed too: a changed timestamp breaks the signature. */
	bytes stamped = sig;
	stamped[2] ^= 0x01;
	EXPECT_EQ(verify(keyring, stamped, data), -EINVAL);

	/* A signature value cut short. */
	bytes cut(sig.begin(), sig.end() - 10);
	EXPECT_EQ(verify(keyring, cut, data), -EINVAL);
}

TEST_F(digsig, header_checks_and_key_look_up)
{
	bytes data = sample(100, 10);
	bytes sig = sign(data, header());

	bytes short_sig(sig.begin(), sig.begin() + 17);
	EXPECT_EQ(verify(keyring, short_sig, data), -EINVAL);

	bytes dsa = sig;
	dsa[5] = 1;
	EXPECT_EQ(verify(keyring, dsa, data), -ENOTSUPP);

	/* 00 00 00 00 12 34 56 78 is looked for as "12345678": another id is not there. */
	bytes unknown = sig;
	unknown[14] = 0x79;
	EXPECT_EQ(verify(keyring, unknown, data), -ENOENT);
	EXPECT_NE(vatok_host::take_log().find("digsig: key not found, id: 12345679"), std::string::npos);
}

TEST_F(digsig, bad_public_keys_fail)
{
	bytes data = sample(100, 11);
	bytes sig = sign(data, header());

	vatok_host::key_add("12345678", pubkey(3));
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);

	/* A key whose exponent is missing: refused, never used. */
	bytes modulus_only = { 1, 0, 0, 0, 0, 0, 2 };
	modulus_only = cat(modulus_only, mpi(modulus));
	vatok_host::key_add("12345678", modulus_only);
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);

	/* A zero modulus. */
	vatok_host::key_add("12345678", { 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 3 });
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);

	vatok_host::key_add("12345678", { 1, 0, 0 });
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);

	vatok_host::key_add("12345678", pubkey(2));
	vatok_host::key_revoke("12345678");
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);
}

TEST_F(digsig, only_twenty_byte_hashes_are_accepted)
{
	bytes data = sample(100, 12);
	bytes hdr = header();
	/* A correctly padded 32-byte value (a SHA-256 length) in place of the SHA-1 hash. */
	bytes h = sha1(cat(data, hdr));
	h.resize(32, 0x5a);
	bytes sig = cat(hdr, mpi(raw_sign(h)));
	EXPECT_EQ(verify(keyring, sig, data), -EINVAL);
}

TEST(mpi, read_and_power)
{
	/* 3^5 mod 7 = 5, through the library. */
	bytes b3 = { 0x00, 0x02, 0x03 }, b5 = { 0x00, 0x03, 0x05 }, b7 = { 0x00, 0x03, 0x07 };
	unsigned n = (unsigned)b3.size();
	MPI base = mpi_read_from_buffer(b3.data(), &n);
	EXPECT_EQ(n, 3u);
	n = 3;
	MPI e = mpi_read_from_buffer(b5.data(), &n);
	n = 3;
	MPI m = mpi_read_from_buffer(b7.data(), &n);
	MPI r = mpi_alloc(2);
	ASSERT_EQ(mpi_powm(r, base, e, m), 0);
	unsigned len = 0;
	int sign = 0;
	unsigned char *buf = static_cast<unsigned char *>(mpi_get_buffer(r, &len, &sign));
	ASSERT_EQ(len, 1u);
	EXPECT_EQ(buf[0], 5);
	kfree(buf);
	EXPECT_EQ(mpi_get_nbits(m), 3u);

	/* Counts beyond the buffer or above 16384 bits are refused. */
	bytes big = { 0x40, 0x01, 0xff };
	n = (unsigned)big.size();
	EXPECT_TRUE(IS_ERR(mpi_read_from_buffer(big.data(), &n)));
	bytes cut = { 0x00, 0x10, 0xff };
	n = (unsigned)cut.size();
	EXPECT_TRUE(IS_ERR(mpi_read_from_buffer(cut.data(), &n)));

	mpi_free(base);
	mpi_free(e);
	mpi_free(m);
	mpi_free(r);
}

} // namespace
