/*
 * The FIFO driven by fuzzed puts, gets and peeks against a plain queue:
 * element FIFOs of several element sizes over a buffer of exactly
 * their size, record FIFOs with 1- and 2-byte length headers, and a FIFO of
 * 2^30 eight-byte elements (the largest allocation accepts, here over a
 * lazily backed mapping) whose positions start anywhere, where every put
 * must land at its element's place in the buffer.
 */
#include <sys/mman.h>
#include <vatok/kfifo.h>

#include "fuzz_common.h"

namespace {

constexpr size_t large_elements = 1UL << 30, large_esize = 8;

/* The buffer of the large FIFO: mapped once, its touched pages dropped after each input. */
unsigned char *large_buffer()
{
	static unsigned char *buf = [] {
		void *p = mmap(nullptr, large_elements * large_esize, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		return p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
	}();
	return buf;
}

void run_elements(FuzzedDataProvider &fdp, bool large)
{
	struct __kfifo fifo;
	std::unique_ptr<unsigned char[]> owned;
	size_t esize;
	if (large) {
		esize = large_esize;
		fifo = { 0, 0, (unsigned int)(large_elements - 1), (unsigned int)esize, large_buffer() };
		if (!fifo.data)
			return;
		fifo.in = fifo.out = fdp.ConsumeIntegral<unsigned int>();
	} else {
		static const size_t esizes[] = { 1, 2, 4, 8, 12, 16 };
		esize = esizes[fdp.ConsumeIntegralInRange<size_t>(0, std::size(esizes) - 1)];
		unsigned int elements = 1u << fdp.ConsumeIntegralInRange(1, 7);
		owned.reset(new unsigned char[elements * esize]);
		FUZZ_CHECK(__kfifo_init(&fifo, owned.get(), elements * esize, esize) == 0);
		FUZZ_CHECK(fifo.mask == elements - 1);
		fifo.in = fifo.out = fdp.ConsumeIntegral<unsigned int>();
	}
	const size_t capacity = (size_t)fifo.mask + 1;
	std::vector<unsigned char> model;

	for (int step = 0; fdp.remaining_bytes() && step < 500; step++) {
		int op = fdp.ConsumeIntegralInRange(0, 2);
		unsigned int n = fdp.ConsumeIntegralInRange(0, 200);
		if (op == 0) {
			std::vector<unsigned char> src(n * esize + 1);
			for (size_t i = 0; i < src.size(); i++)
				src[i] = (unsigned char)(step * 31 + i);
			unsigned int at = fifo.in & fifo.mask;
			unsigned int want = (unsigned int)std::min<size_t>(n, capacity - model.size() / esize);
			FUZZ_CHECK(__kfifo_in(&fifo, src.data(), n) == want, "put count");
			/* Each element at its own place: position modulo the size, times the element size. */
			for (unsigned int k = 0; k < want; k++) {
				size_t place = ((size_t)(at + k) & fifo.mask) * esize;
				FUZZ_CHECK(!memcmp((unsigned char *)fifo.data + place, &src[k * esize], esize),
					   "element put in the wrong place");
			}
			model.insert(model.end(), src.begin(), src.begin() + (size_t)want * esize);
		} else {
			std::vector<unsigned char> dst(n * esize + 1);
			unsigned int want = (unsigned int)std::min<size_t>(n, model.size() / esize);
			unsigned int got = op == 1 ? __kfifo_out(&fifo, dst.data(), n) : __kfifo_out_peek(&fifo, dst.data(), n);
			FUZZ_CHECK(got == want, "get count");
			FUZZ_CHECK(std::equal(dst.begin(), dst.begin() + (size_t)got * esize, model.begin()), "got other data");
			if (op == 1)
				model.erase(model.begin(), model.begin() + (size_t)got * esize);
		}
		FUZZ_CHECK(__kfifo_len(&fifo) * esize == model.size(), "length");
	}
	if (large)
		madvise(fifo.data, large_elements * large_esize, MADV_DONTNEED);
}

void run_records(FuzzedDataProvider &fdp)
{
	size_t recsize = fdp.ConsumeBool() ? 1 : 2;
	unsigned int bytes = 1u << fdp.ConsumeIntegralInRange(2, 10);
	std::unique_ptr<unsigned char[]> buf(new unsigned char[bytes]);
	struct __kfifo fifo;
	FUZZ_CHECK(__kfifo_init(&fifo, buf.get(), bytes, 1) == 0);
	std::vector<std::string> model;
	size_t used = 0;

	for (int step = 0; fdp.remaining_bytes() && step < 500; step++) {
		int op = fdp.ConsumeIntegralInRange(0, 3);
		if (op == 0) {
			/* Callers keep records within what the header can say. */
			std::string rec = fdp.ConsumeRandomLengthString(recsize == 1 ? 0xff : 300);
			unsigned int len = (unsigned int)rec.size();
			rec.reserve(len + 1);
			bool fits = len + recsize <= bytes - used;
			unsigned int ret = __kfifo_in_r(&fifo, rec.data(), len, recsize);
			FUZZ_CHECK(ret == (fits ? len : 0), "record put");
			if (fits) {
				model.push_back(rec);
				used += len + recsize;
			}
		} else if (op == 3) {
			if (!model.empty()) {
				__kfifo_skip_r(&fifo, recsize);
				used -= model.front().size() + recsize;
				model.erase(model.begin());
			}
		} else {
			unsigned int room = fdp.ConsumeIntegralInRange(0, 300);
			std::vector<char> dst(room + 1);
			unsigned int got = op == 1 ? __kfifo_out_r(&fifo, dst.data(), room, recsize)
						   : __kfifo_out_peek_r(&fifo, dst.data(), room, recsize);
			if (model.empty()) {
				FUZZ_CHECK(got == 0, "record from an empty FIFO");
				continue;
			}
			const std::string &front = model.front();
			FUZZ_CHECK(got == std::min<size_t>(room, front.size()), "record length");
			FUZZ_CHECK(!memcmp(dst.data(), front.data(), got), "record data");
			if (op == 1) {
				used -= front.size() + recsize;
				model.erase(model.begin());
			}
		}
		FUZZ_CHECK(__kfifo_len(&fifo) == used, "FIFO length");
		if (!model.empty())
			FUZZ_CHECK(__kfifo_len_r(&fifo, recsize) == model.front().size(), "next record length");
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	switch (fdp.ConsumeIntegralInRange(0, 2)) {
	case 0:
		run_elements(fdp, false);
		break;
	case 1:
		run_records(fdp);
		break;
	default:
		run_elements(fdp, true);
		break;
	}
	return 0;
}
