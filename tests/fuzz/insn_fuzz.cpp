/*
 * The instruction decoder on arbitrary bytes in every mode: the bytes sit
 * in a heap block of exactly 15 bytes (or fewer, when the input is
 * shorter), so AddressSanitizer reports any read past the fifteenth byte
 * even though the decoder is told the buffer is longer. A successful
 * decode accounts for every byte it consumed; a failed one says why.
 */
#include <asm/insn.h>
#include <vatok/errno.h>

#include <memory>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	size_t n = size < MAX_INSN_SIZE ? size : MAX_INSN_SIZE;
	std::unique_ptr<unsigned char[]> buf(new unsigned char[n ? n : 1]);
	if (n)
		std::copy_n(data, n, buf.get());
	/* Claim the whole input, or more: the decoder must bound itself at 15 bytes. */
	int claimed = size >= MAX_INSN_SIZE ? (int)size : (int)n;

	for (int mode = INSN_MODE_32; mode < INSN_NUM_MODES; mode++) {
		struct insn insn;
		int ret = insn_decode(&insn, buf.get(), claimed, (enum insn_mode)mode);
		FUZZ_CHECK(ret == 0 || ret == -EINVAL || ret == -ENODATA);
		FUZZ_CHECK(insn.next_byte >= insn.kaddr && insn.next_byte <= insn.kaddr + n);
		if (ret)
			continue;
		FUZZ_CHECK(insn.length >= 1 && insn.length <= n);
		int parts = insn.emulate_prefix_size + insn.prefixes.nbytes + insn.rex_prefix.nbytes +
			    insn.vex_prefix.nbytes + insn.opcode.nbytes + insn.modrm.nbytes + insn.sib.nbytes +
			    insn.displacement.nbytes + insn.immediate.nbytes + insn.immediate2.nbytes;
		FUZZ_CHECK(parts == insn.length, "parts do not add up to the length");
		FUZZ_CHECK(insn.opnd_bytes == 2 || insn.opnd_bytes == 4 || insn.opnd_bytes == 8);
		FUZZ_CHECK(insn.addr_bytes == 2 || insn.addr_bytes == 4 || insn.addr_bytes == 8);
		FUZZ_CHECK(insn.opcode.nbytes >= 1 && insn.opcode.nbytes <= 3);

		/* The same bytes decode the same when the buffer is exactly the instruction. */
		struct insn again;
		FUZZ_CHECK(insn_decode(&again, buf.get(), insn.length, (enum insn_mode)mode) == 0);
		FUZZ_CHECK(again.length == insn.length);
		/* And one byte short never succeeds. */
		FUZZ_CHECK(insn_decode(&again, buf.get(), insn.length - 1, (enum insn_mode)mode) == -ENODATA);
	}
	return 0;
}
