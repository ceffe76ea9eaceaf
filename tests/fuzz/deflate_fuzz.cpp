/*
 * The deflate compressors on arbitrary bytes: as a stream to decompress
 * into a heap buffer of a fuzzed size (never written past; a success
 * fits and compresses back to a stream that decompresses to the same
 * bytes), and as data to compress into a fuzzed room (a success
 * decompresses to the input). Raw streams go through the legacy
 * compressor, zlib streams through the software-compressor adapter.
 */
#include <crypto/acompress.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok_host/crypto.h>

#include "fuzz_common.h"

int deflate_mod_init(void);

namespace {

struct crypto_comp *raw;
struct crypto_acomp *zl;

/* One operation into exactly room bytes of heap; dir 1 compresses. */
int run(bool zlib_format, int dir, const std::vector<u8> &in, unsigned int room, std::vector<u8> *out)
{
	std::unique_ptr<u8[]> src(new u8[in.size() ? in.size() : 1]);
	std::unique_ptr<u8[]> dst(new u8[room]);
	unsigned int dlen = room;
	int ret;

	std::copy(in.begin(), in.end(), src.get());
	if (!zlib_format) {
		ret = dir ? crypto_comp_compress(raw, src.get(), (unsigned int)in.size(), dst.get(), &dlen)
			  : crypto_comp_decompress(raw, src.get(), (unsigned int)in.size(), dst.get(), &dlen);
	} else {
		struct scatterlist ssg, dsg;
		sg_init_one(&ssg, src.get(), (unsigned int)in.size());
		sg_init_one(&dsg, dst.get(), room);
		struct acomp_req *req = acomp_request_alloc(zl);
		if (!req)
			fuzz::fail("deflate: no request");
		acomp_request_set_params(req, &ssg, &dsg, (unsigned int)in.size(), room);
		ret = dir ? crypto_acomp_compress(req) : crypto_acomp_decompress(req);
		dlen = req->dlen;
		acomp_request_free(req);
	}
	if (ret > 0 || (ret && ret != -EINVAL && ret != -ENOSPC))
		fuzz::fail("deflate: unexpected result");
	if (!ret) {
		if (dlen > room)
			fuzz::fail("deflate: output longer than its room");
		out->assign(dst.get(), dst.get() + dlen);
	}
	return ret;
}

void free_transforms()
{
	crypto_free_comp(raw);
	crypto_free_acomp(zl);
	vatok_host::crypto_manager_drain();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	vatok_host::crypto_manager_install();
	if (deflate_mod_init())
		fuzz::fail("deflate: registration failed");
	raw = crypto_alloc_comp("deflate", 0, 0);
	zl = crypto_alloc_acomp("zlib-deflate", 0, 0);
	if (IS_ERR(raw) || IS_ERR(zl))
		fuzz::fail("deflate: no transforms");
	atexit(free_transforms);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider p(data, size);
	bool zlib_format = p.ConsumeBool();
	unsigned int room = p.ConsumeIntegralInRange<unsigned int>(1, 65536);
	std::vector<u8> in = p.ConsumeRemainingBytes<u8>();
	std::vector<u8> plain, packed, back;

	/* The scomp adapter takes at most 128 KiB and no empty source. */
	if (zlib_format && in.empty())
		return 0;
	if (!run(zlib_format, 0, in, room, &plain) && !plain.empty()) {
		if (run(zlib_format, 1, plain, (unsigned int)plain.size() * 2 + 64, &packed))
			fuzz::fail("deflate: a decompressed result does not compress");
		if (run(zlib_format, 0, packed, (unsigned int)plain.size(), &back) || back != plain)
			fuzz::fail("deflate: a recompressed result does not decompress to itself");
	}
	if (!run(zlib_format, 1, in, room, &packed)) {
		if (in.empty())
			return 0;
		if (run(zlib_format, 0, packed, (unsigned int)in.size(), &back) || back != in)
			fuzz::fail("deflate: compressed input does not decompress to itself");
	}
	return 0;
}
