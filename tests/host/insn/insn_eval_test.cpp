// Operand and address evaluation over decoded instructions and a register
// frame, against a model GDT, segment selectors and base MSRs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <asm/insn-eval.h>
#include <vatok/errno.h>
#include <vatok/string.h>
#include <vatok_host/insn_eval_model.h>

namespace {

constexpr unsigned long USER_CS64 = 0x33, KERNEL_CS = 0x10;

struct desc_struct make_desc(u32 base, u32 limit, unsigned type, bool l, bool d, bool g)
{
	struct desc_struct desc;
	desc.limit0 = limit & 0xffff;
	desc.base0 = base & 0xffff;
	desc.base1_type_flags = (u16)(((base >> 16) & 0xff) | (type << 8) | (1 << 12) | (3 << 13) | (1 << 15));
	desc.limit1_flags_base2 =
		(u16)(((limit >> 16) & 0xf) | (l ? 0x20 : 0) | (d ? 0x40 : 0) | (g ? 0x80 : 0) | ((base >> 24) << 8));
	return desc;
}

class insn_eval : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(&insn_eval_model, 0, sizeof(insn_eval_model));
		insn_eval_model.gdt_entries = 8;
		insn_eval_model.gdt[1] = make_desc(0x10000, 0xffff, 0xb, false, false, false); // 16-bit code
		insn_eval_model.gdt[2] = make_desc(0, 0xfffff, 0xb, true, false, true);         // 64-bit code
		insn_eval_model.gdt[3] = make_desc(0x1000, 0xfffff, 0xb, false, true, true);    // 32-bit code
		insn_eval_model.gdt[4] = make_desc(0x2000, 0xfff, 0x3, false, true, false);     // data, 4 KiB
		insn_eval_model.gdt[5] = make_desc(0x3000, 0xfffff, 0x3, false, true, true);    // data, 4 GiB
		insn_eval_model.gdt[6] = make_desc(0, 0xfffff, 0xb, true, false, true);         // 0x33
		memset(&regs, 0, sizeof(regs));
	}

	void decode(const std::vector<unsigned char> &b, insn_mode mode)
	{
		bytes = b;
		ASSERT_EQ(0, insn_decode(&insn, bytes.data(), (int)bytes.size(), mode));
	}

	struct insn insn;
	struct pt_regs regs;
	std::vector<unsigned char> bytes;
};

TEST_F(insn_eval, kernel_64bit_addresses)
{
	regs.cs = KERNEL_CS;
	regs.ip = 0xffffffff81000000;
	regs.ax = 0x1000;
	regs.bx = 0x20;
	regs.r12 = 0x5000;

	// mov eax, [rip+0x10]: from the next instruction.
	decode({ 0x8b, 0x05, 0x10, 0, 0, 0 }, INSN_MODE_KERN);
	EXPECT_EQ(regs.ip + 6 + 0x10, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// mov eax, [rax+rbx*4-8]
	decode({ 0x8b, 0x44, 0x98, 0xf8 }, INSN_MODE_KERN);
	EXPECT_EQ(0x1000ul + 0x80 - 8, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// 0x67: [eax+ebx*4] in 32 bits, zero-extended.
	regs.ax = 0xfffffff0;
	decode({ 0x67, 0x8b, 0x04, 0x98 }, INSN_MODE_KERN);
	EXPECT_EQ(0x70ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// SIB index 4 without REX.X: no index. mov eax, [r12]: REX.B base.
	regs.sp = 0x9000;
	decode({ 0x8b, 0x04, 0x24 }, INSN_MODE_KERN);
	EXPECT_EQ(0x9000ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	decode({ 0x41, 0x8b, 0x04, 0x24 }, INSN_MODE_KERN);
	EXPECT_EQ(0x5000ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// Displacement only through SIB: [0x1234].
	decode({ 0x8b, 0x04, 0x25, 0x34, 0x12, 0, 0 }, INSN_MODE_KERN);
	EXPECT_EQ(0x1234ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// Two segment overrides: no address.
	decode({ 0x64, 0x65, 0x8b, 0x00 }, INSN_MODE_KERN);
	EXPECT_EQ(-1L, (long)insn_get_addr_ref(&insn, &regs));
	// A kernel GS override adds the live GS base.
	insn_eval_model.gs_base = 0xffff888000000000;
	insn_eval_model.kernel_gs_base = 0x7000;
	regs.ax = 0x10;
	decode({ 0x65, 0x8b, 0x00 }, INSN_MODE_KERN);
	EXPECT_EQ(0xffff888000000010ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
}

TEST_F(insn_eval, user_64bit_segments)
{
	regs.cs = USER_CS64;
	regs.ax = 0x10;
	insn_eval_model.gs_base = 0xffff888000000000;
	insn_eval_model.kernel_gs_base = 0x7000; // the user's, swapped in at entry
	insn_eval_model.fs_base = 0x9000;
	decode({ 0x65, 0x8b, 0x00 }, INSN_MODE_64);
	EXPECT_EQ(0x7010ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	decode({ 0x64, 0x8b, 0x00 }, INSN_MODE_64);
	EXPECT_EQ(0x9010ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	insn_eval_model.sel[INAT_SEG_REG_DS] = 5 << 3;
	decode({ 0x3e, 0x8b, 0x00 }, INSN_MODE_64); // DS adds nothing in 64-bit mode
	EXPECT_EQ(0x10ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
}

TEST_F(insn_eval, legacy_segments_and_limits)
{
	regs.cs = (3 << 3) | 3; // 32-bit user code
	regs.ss = (4 << 3) | 3;
	insn_eval_model.sel[INAT_SEG_REG_DS] = (5 << 3) | 3;
	insn_eval_model.sel[INAT_SEG_REG_ES] = (4 << 3) | 3;
	regs.bx = 0x100;
	regs.bp = 0x200;
	regs.si = 0x10;

	// 32-bit: [ebx] through DS (base 0x3000), [ebp] through SS (base 0x2000).
	decode({ 0x8b, 0x03 }, INSN_MODE_32);
	EXPECT_EQ(0x3100ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	decode({ 0x8b, 0x45, 0x00 }, INSN_MODE_32);
	EXPECT_EQ(0x2200ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// Beyond the 4 KiB limit of SS.
	regs.bp = 0x1000;
	EXPECT_EQ(-1L, (long)insn_get_addr_ref(&insn, &regs));
	regs.bp = 0x200;

	// 16-bit addressing: the first register of the pair picks the segment.
	decode({ 0x67, 0x8b, 0x02 }, INSN_MODE_32); // [bp+si]
	EXPECT_EQ(0x2210ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	decode({ 0x67, 0x8b, 0x00 }, INSN_MODE_32); // [bx+si]
	EXPECT_EQ(0x3110ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	decode({ 0x67, 0x8b, 0x06, 0x34, 0x12 }, INSN_MODE_32); // [0x1234]
	EXPECT_EQ(0x4234ul, (unsigned long)insn_get_addr_ref(&insn, &regs));
	// 16-bit wrap-around.
	regs.bx = 0xfff0;
	decode({ 0x67, 0x8b, 0x47, 0x20 }, INSN_MODE_32); // [bx+0x20]
	EXPECT_EQ(0x3010ul, (unsigned long)insn_get_addr_ref(&insn, &regs));

	// A null selector has no base.
	insn_eval_model.sel[INAT_SEG_REG_DS] = 0;
	decode({ 0x8b, 0x03 }, INSN_MODE_32);
	EXPECT_EQ(-1L, (long)insn_get_addr_ref(&insn, &regs));
	// A selector beyond the GDT.
	insn_eval_model.sel[INAT_SEG_REG_DS] = 12 << 3;
	EXPECT_EQ(-1L, (long)insn_get_addr_ref(&insn, &regs));
}

TEST_F(insn_eval, code_segment_and_ip)
{
	struct {
		unsigned long cs;
		int params;
	} cases[] = {
		{ (1 << 3), 0x22 }, { (3 << 3) | 3, 0x44 }, { (2 << 3), 0x84 },
		{ (4 << 3), -EINVAL },  // data segment
		{ (12 << 3), -EINVAL }, // beyond the table
	};
	for (auto &c : cases) {
		regs.cs = c.cs;
		EXPECT_EQ(c.params, insn_get_code_seg_params(&regs)) << c.cs;
	}
	unsigned long ip;
	regs.cs = (1 << 3) | 3;
	regs.ip = 0x10;
	ASSERT_EQ(0, insn_get_effective_ip(&regs, &ip));
	EXPECT_EQ(0x10010ul, ip);
	regs.cs = 3; // null user selector
	EXPECT_EQ(-EINVAL, insn_get_effective_ip(&regs, &ip));
	regs.cs = USER_CS64;
	regs.ip = 0x400000;
	ASSERT_EQ(0, insn_get_effective_ip(&regs, &ip));
	EXPECT_EQ(0x400000ul, ip);
}

TEST_F(insn_eval, fetch_and_decode_from_user)
{
	regs.cs = USER_CS64;
	insn_eval_model.user_base = 0x400000;
	const unsigned char code[] = { 0x48, 0x8b, 0x04, 0x25, 0x00, 0x10, 0, 0 };
	memcpy(insn_eval_model.user_mem + 60, code, 4); // only 4 bytes before the window ends
	regs.ip = 0x400000 + 60;
	unsigned char buf[MAX_INSN_SIZE];
	EXPECT_EQ(4, insn_fetch_from_user(&regs, buf));
	struct insn insn;
	EXPECT_FALSE(insn_decode_from_regs(&insn, &regs, buf, 4));
	memcpy(insn_eval_model.user_mem, code, sizeof(code));
	regs.ip = 0x400000;
	EXPECT_EQ(15, insn_fetch_from_user(&regs, buf));
	ASSERT_TRUE(insn_decode_from_regs(&insn, &regs, buf, 15));
	EXPECT_EQ(8, insn.length);
	EXPECT_EQ(8, insn.opnd_bytes);
}

TEST_F(insn_eval, registers_and_mmio)
{
	regs.cs = KERNEL_CS;
	decode({ 0x4c, 0x89, 0xc8 }, INSN_MODE_KERN); // mov rax, r9
	EXPECT_EQ((int)offsetof(struct pt_regs, ax), insn_get_modrm_rm_off(&insn, &regs));
	EXPECT_EQ((int)offsetof(struct pt_regs, r9), insn_get_modrm_reg_off(&insn, &regs));
	EXPECT_EQ(&regs.r9, insn_get_modrm_reg_ptr(&insn, &regs));
	decode({ 0x8b, 0x05, 0, 0, 0, 0 }, INSN_MODE_KERN);
	EXPECT_EQ(-EDOM, insn_get_modrm_rm_off(&insn, &regs));
	EXPECT_EQ((int)offsetof(struct pt_regs, r15), pt_regs_offset(&regs, 15));
	EXPECT_EQ(-EDOM, pt_regs_offset(&regs, 16));

	struct {
		std::vector<unsigned char> b;
		enum mmio_type type;
		int bytes;
	} cases[] = {
		{ { 0x88, 0x01 }, MMIO_WRITE, 1 },
		{ { 0x48, 0x89, 0x01 }, MMIO_WRITE, 8 },
		{ { 0x66, 0xc7, 0x01, 1, 0 }, MMIO_WRITE_IMM, 2 },
		{ { 0x8b, 0x01 }, MMIO_READ, 4 },
		{ { 0x48, 0x0f, 0xb7, 0x01 }, MMIO_READ_ZERO_EXTEND, 2 },
		{ { 0x0f, 0xbe, 0x01 }, MMIO_READ_SIGN_EXTEND, 1 },
		{ { 0xf3, 0xa5 }, MMIO_MOVS, 4 },
		{ { 0x01, 0x01 }, MMIO_DECODE_FAILED, 0 },
	};
	for (auto &c : cases) {
		decode(c.b, INSN_MODE_KERN);
		int n = -1;
		EXPECT_EQ(c.type, insn_decode_mmio(&insn, &n));
		EXPECT_EQ(c.bytes, n);
	}
	decode({ 0xf3, 0xa5 }, INSN_MODE_KERN);
	EXPECT_TRUE(insn_has_rep_prefix(&insn));
	decode({ 0x66, 0xa5 }, INSN_MODE_KERN);
	EXPECT_FALSE(insn_has_rep_prefix(&insn));
}

} // namespace
