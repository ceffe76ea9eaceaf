/*
 * The deflate compressors against python3's zlib module: byte-identical
 * streams for the same parameters, each side reading the other's output,
 * the window and format differences between "deflate" and "zlib-deflate",
 * the exact-size and one-byte-short limits, truncated and foreign streams,
 * and the extra zero byte a raw stream may need to finish.
 */
#include <crypto/acompress.h>
#include <crypto/testmgr.h>
#include <vatok/scatterlist.h>
#include <vatok/zlib.h>

#include "../codec/tool.h"
#include "crypto_fixture.h"

int deflate_mod_init(void);
void deflate_mod_fini(void);

namespace crypto_test {
namespace {

using codec_test::bytes;

/*
 * python3's zlib with this kernel's parameters: "raw" is level -1, window
 * bits -11; "zlib" level 3, window bits 15; "raw15" a raw stream with a
 * 32 KiB window. Decompression fails (no output) unless the stream ends
 * exactly at the end of the input.
 */
const char zref_py[] = R"(import sys, zlib
op, data = sys.argv[1], open(sys.argv[2], 'rb').read()
fmt, act = op.split('-')
wbits = {'raw': -11, 'zlib': 15, 'raw15': -15}[fmt]
if act == 'compress':
    c = zlib.compressobj(3 if fmt == 'zlib' else -1, zlib.DEFLATED, wbits, 8, 0)
    out = c.compress(data) + c.flush()
else:
    d = zlib.decompressobj(wbits)
    out = d.decompress(data)
    if not d.eof or d.unused_data:
        sys.exit(1)
sys.stdout.buffer.write(out)
)";

bytes py_zlib(const std::string &op, const bytes &data)
{
	static const std::string script = [] {
		std::string path = codec_test::temp_dir() + "/zref.py";
		codec_test::write_file(path, bytes(zref_py, zref_py + sizeof(zref_py) - 1));
		return path;
	}();
	static std::map<std::pair<std::string, bytes>, bytes> seen;
	auto key = std::make_pair(op, data);
	auto it = seen.find(key);
	if (it == seen.end())
		it = seen.emplace(key, codec_test::tool_output("python3 " + script + " " + op, data)).first;
	return it->second;
}

/* One of the three ways in: the legacy compressor or an acomp transform over either scomp record. */
struct Deflater {
	const char *name;
	bool legacy;
	struct crypto_comp *comp = nullptr;
	struct crypto_acomp *acomp = nullptr;

	Deflater(const char *n, bool l) : name(n), legacy(l)
	{
		if (legacy)
			comp = crypto_alloc_comp(name, 0, 0);
		else
			acomp = crypto_alloc_acomp(name, 0, 0);
	}
	~Deflater()
	{
		if (comp && !IS_ERR(comp))
			crypto_free_comp(comp);
		if (acomp && !IS_ERR(acomp))
			crypto_free_acomp(acomp);
	}
	const char *driver() const
	{
		return legacy ? crypto_comp_tfm(comp)->__crt_alg->cra_driver_name
			      : crypto_acomp_tfm(acomp)->__crt_alg->cra_driver_name;
	}
	/* Compresses (dir 1) or decompresses into room bytes; the output, or the error. */
	int run(int dir, const bytes &in, unsigned int room, bytes *out)
	{
		std::vector<u8> dst(room + 1, 0xa5);	/* one guard byte behind the room */
		unsigned int dlen = room;
		int ret;

		if (legacy) {
			ret = dir ? crypto_comp_compress(comp, in.data(), (unsigned int)in.size(), dst.data(), &dlen)
				  : crypto_comp_decompress(comp, in.data(), (unsigned int)in.size(), dst.data(), &dlen);
		} else {
			u8 *src = (u8 *)kmalloc(in.size() + 1, GFP_KERNEL);
			u8 *buf = (u8 *)kmalloc(room + 1, GFP_KERNEL);
			if (!in.empty())
				memcpy(src, in.data(), in.size());
			struct scatterlist ssg, dsg;
			sg_init_one(&ssg, src, (unsigned int)in.size());
			sg_init_one(&dsg, buf, room);
			struct acomp_req *req = acomp_request_alloc(acomp);
			EXPECT_NE(req, nullptr);
			acomp_request_set_params(req, &ssg, &dsg, (unsigned int)in.size(), room);
			ret = dir ? crypto_acomp_compress(req) : crypto_acomp_decompress(req);
			dlen = req->dlen;
			acomp_request_free(req);
			memcpy(dst.data(), buf, room);
			kfree(buf);
			kfree(src);
		}
		EXPECT_EQ(dst[room], 0xa5) << "wrote past the room";
		if (!ret)
			out->assign(dst.begin(), dst.begin() + dlen);
		return ret;
	}
};

struct Case {
	const char *name;
	bool legacy;
	const char *fmt;	/* python3's name for the stream format */
};

const Case cases[] = {
	{ "deflate", true, "raw" },
	{ "deflate", false, "raw" },
	{ "zlib-deflate", false, "zlib" },
};

class DeflateTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(deflate_mod_init(), 0);
	}
	void TearDown() override
	{
		deflate_mod_fini();
		CryptoTest::TearDown();
	}
};

bytes text(const char *s)
{
	return bytes(s, s + strlen(s));
}

TEST_F(DeflateTest, LookupsFindTheRecordOfEachInterface)
{
	Deflater legacy("deflate", true), raw("deflate", false), zl("zlib-deflate", false);
	ASSERT_FALSE(IS_ERR(legacy.comp));
	ASSERT_FALSE(IS_ERR(raw.acomp));
	ASSERT_FALSE(IS_ERR(zl.acomp));
	EXPECT_STREQ(legacy.driver(), "deflate-generic");
	EXPECT_STREQ(raw.driver(), "deflate-scomp");
	EXPECT_STREQ(zl.driver(), "zlib-deflate-scomp");
	for (const char *d : { "deflate-generic", "deflate-scomp", "zlib-deflate-scomp" }) {
		rwsem_read_guard g(&crypto_alg_sem);
		struct crypto_alg *q;
		list_for_each_entry(q, &crypto_alg_list, cra_list)
			if (!strcmp(q->cra_driver_name, d))
				EXPECT_EQ(q->cra_priority, 0) << d;
	}
}

TEST_F(DeflateTest, StreamsMatchPythonBothWays)
{
	const bytes inputs[] = {
		{},
		text("a"),
		codec_test::sample(1000, 3),
		codec_test::sample(40000, 7),	/* several blocks, distances well past 2 KiB */
		bytes(20000, 0),
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + (c.legacy ? " legacy" : " acomp"));
		Deflater d(c.name, c.legacy);
		ASSERT_FALSE(c.legacy ? IS_ERR(d.comp) : IS_ERR(d.acomp));
		/* One transform for every input: no history may carry over. */
		for (const bytes &in : inputs) {
			SCOPED_TRACE(in.size());
			bytes ours, back, theirs = py_zlib(std::string(c.fmt) + "-compress", in);
			ASSERT_FALSE(theirs.empty());
			if (in.empty() && !c.legacy) {
				/* The software-compressor adapter takes no empty source. */
				EXPECT_EQ(d.run(1, in, 65536, &ours), -EINVAL);
				continue;
			}
			ASSERT_EQ(d.run(1, in, 65536, &ours), 0);
			EXPECT_EQ(ours, theirs);
			EXPECT_EQ(py_zlib(std::string(c.fmt) + "-decompress", ours), in);
			ASSERT_EQ(d.run(0, theirs, 65536, &back), 0);
			EXPECT_EQ(back, in);
		}
	}
}

TEST_F(DeflateTest, ZlibFormatCarriesHeaderAndAdlerTrailerRawDoesNot)
{
	const bytes in = codec_test::sample(3000, 11);
	Deflater raw("deflate", false), zl("zlib-deflate", false);
	bytes r, z;
	ASSERT_EQ(raw.run(1, in, 8192, &r), 0);
	ASSERT_EQ(zl.run(1, in, 8192, &z), 0);

	ASSERT_GE(z.size(), 6u);
	EXPECT_EQ(z[0], 0x78);	/* deflate, 32 KiB window */
	EXPECT_EQ(((z[0] << 8) | z[1]) % 31, 0);
	u32 adler = zlib_adler32(1, in.data(), (unsigned int)in.size());
	u32 trailer = (u32)z[z.size() - 4] << 24 | (u32)z[z.size() - 3] << 16 | (u32)z[z.size() - 2] << 8 |
		      z[z.size() - 1];
	EXPECT_EQ(trailer, adler);
	/* The raw stream is the bare deflate data: readable only as such. */
	EXPECT_TRUE(py_zlib("zlib-decompress", r).empty());
	EXPECT_EQ(py_zlib("raw-decompress", r), in);
	/* Each format refuses the other's stream. */
	bytes out;
	EXPECT_EQ(raw.run(0, z, 8192, &out), -EINVAL);
	EXPECT_EQ(zl.run(0, r, 8192, &out), -EINVAL);
}

TEST_F(DeflateTest, RawDecoderRefusesDistancesBeyondItsWindow)
{
	/* 3 KiB of noise repeated: only a window wider than 2 KiB can refer back to it. */
	bytes noise;
	std::mt19937 rng(5);
	for (int i = 0; i < 3072; i++)
		noise.push_back((u8)rng());
	bytes in = noise;
	in.insert(in.end(), noise.begin(), noise.end());
	bytes wide = py_zlib("raw15-compress", in);
	ASSERT_FALSE(wide.empty());
	ASSERT_LT(wide.size(), 4500u);	/* the second copy really is a back reference */
	for (bool legacy : { true, false }) {
		Deflater d("deflate", legacy);
		bytes out;
		EXPECT_EQ(d.run(0, wide, 16384, &out), -EINVAL) << legacy;
		/* The same data in the 2 KiB window's own stream decodes. */
		EXPECT_EQ(d.run(0, py_zlib("raw-compress", in), 16384, &out), 0);
		EXPECT_EQ(out, in);
	}
}

TEST_F(DeflateTest, OneByteShortOfTheStreamFails)
{
	const bytes in = codec_test::sample(5000, 13);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + (c.legacy ? " legacy" : " acomp"));
		Deflater d(c.name, c.legacy);
		bytes packed, out;
		ASSERT_EQ(d.run(1, in, 65536, &packed), 0);
		unsigned int n = (unsigned int)packed.size();
		/* Compression: the whole stream or nothing (zlib wants one spare byte to report the end). */
		EXPECT_EQ(d.run(1, in, n + 1, &out), 0);
		EXPECT_EQ(out, packed);
		EXPECT_EQ(d.run(1, in, n - 1, &out), -EINVAL);
		EXPECT_EQ(d.run(1, in, 1, &out), -EINVAL);
		/* Decompression likewise. */
		EXPECT_EQ(d.run(0, packed, (unsigned int)in.size(), &out), 0);
		EXPECT_EQ(out, in);
		EXPECT_EQ(d.run(0, packed, (unsigned int)in.size() - 1, &out), -EINVAL);
	}
}

TEST_F(DeflateTest, TruncatedCorruptAndEmptyInputFail)
{
	const bytes in = codec_test::sample(2000, 17);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + (c.legacy ? " legacy" : " acomp"));
		Deflater d(c.name, c.legacy);
		bytes packed, out;
		ASSERT_EQ(d.run(1, in, 65536, &packed), 0);
		/* Every proper prefix, the empty one included (the adapter refuses a zero length itself). */
		for (size_t len = c.legacy ? 0 : 1; len < packed.size(); len++) {
			bytes part(packed.begin(), packed.begin() + len);
			ASSERT_EQ(d.run(0, part, 65536, &out), -EINVAL) << len;
		}
		/* A flipped bit never comes back as the input. */
		for (size_t pos = 0; pos < packed.size(); pos += 7) {
			bytes bad = packed;
			bad[pos] ^= 0x10;
			int ret = d.run(0, bad, 65536, &out);
			EXPECT_TRUE(ret == -EINVAL || out != in) << pos;
		}
	}
}

TEST_F(DeflateTest, RawStreamCutWhereTheMissingBitsAreZeroFails)
{
	/*
	 * Fixed-code raw streams whose last bytes hold only zero bits of the
	 * end-of-block code and padding: a zero byte fed behind a cut stream
	 * would finish it, so a cut here must still fail rather than return
	 * what was decoded so far.
	 */
	struct {
		bytes stream;
		bytes plain;
		int ret;
	} rows[] = {
		{ { 0xab, 0x30, 0xa8, 0x00, 0x42, 0x00 }, text("x0x0x0"), 0 },
		{ { 0xab, 0x30, 0xa8, 0x00, 0x42 }, {}, -EINVAL },
		{ { 0x63, 0x60, 0x00, 0x00 }, { 0, 0 }, 0 },
		{ { 0x63, 0x60, 0x00 }, {}, -EINVAL },
		{ { 0x63, 0x60 }, {}, -EINVAL },
	};
	for (bool legacy : { true, false }) {
		Deflater d("deflate", legacy);
		for (auto &r : rows) {
			bytes out;
			EXPECT_EQ(d.run(0, r.stream, 64, &out), r.ret) << legacy << " " << r.stream.size();
			if (!r.ret)
				EXPECT_EQ(out, r.plain);
			/* python3's zlib agrees on which of them are whole streams. */
			EXPECT_EQ(py_zlib("raw-decompress", r.stream).size(), r.plain.size());
		}
	}
}

TEST_F(DeflateTest, SelfTestRowsPass)
{
	vatok_host::take_log();
	EXPECT_EQ(alg_test("deflate-generic", "deflate", CRA_TYPE_COMPRESS, 0), 0) << vatok_host::take_log();
	EXPECT_EQ(alg_test("deflate-scomp", "deflate", CRA_TYPE_SCOMPRESS, 0), 0) << vatok_host::take_log();
	EXPECT_EQ(alg_test("zlib-deflate-scomp", "zlib-deflate", CRA_TYPE_SCOMPRESS, 0), 0)
		<< vatok_host::take_log();
	EXPECT_EQ(vatok_host::take_log().find("alg:"), std::string::npos);
}

TEST_F(DeflateTest, ScratchAndContextsAreReleased)
{
	{
		Deflater raw("deflate", false), zl("zlib-deflate", false), legacy("deflate", true);
		bytes out;
		ASSERT_EQ(raw.run(1, text("abc"), 64, &out), 0);
		ASSERT_EQ(zl.run(1, text("abc"), 64, &out), 0);
		ASSERT_EQ(legacy.run(1, text("abc"), 64, &out), 0);
	}
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
