// The instruction decoder: the prefix and length rules on hand-made bytes,
// lengths against LLVM's assembler over a spread of legacy, REX, VEX and
// EVEX forms, and the bound on reads on every truncation of those forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <asm/insn.h>
#include <vatok/errno.h>

namespace {

using Bytes = std::vector<unsigned char>;

int decode(struct insn *insn, const Bytes &b, insn_mode mode)
{
	return insn_decode(insn, b.data(), (int)b.size(), mode);
}

TEST(insn, prefix_rules)
{
	struct insn insn;

	// A repeated prefix takes one slot and toggles the operand size once.
	ASSERT_EQ(0, decode(&insn, { 0x66, 0x66, 0x90 }, INSN_MODE_64));
	EXPECT_EQ(2, insn.prefixes.nbytes);
	EXPECT_EQ(0x66, insn.prefixes.bytes[0]);
	EXPECT_EQ(0, insn.prefixes.bytes[1]);
	EXPECT_EQ(2, insn.opnd_bytes);
	EXPECT_EQ(3, insn.length);

	// Five different prefixes: the fifth is the opcode.
	ASSERT_EQ(0, decode(&insn, { 0x66, 0x2e, 0x3e, 0xf3, 0x26, 0x90 }, INSN_MODE_64));
	EXPECT_EQ(4, insn.prefixes.nbytes);
	EXPECT_EQ(0x26, insn.opcode.bytes[0]);
	EXPECT_EQ(5, insn.length);

	// The last prefix moves to slot 3 and the slot it held takes the old one.
	ASSERT_EQ(0, decode(&insn, { 0x66, 0x2e, 0x3e, 0xf3, 0x66, 0x90 }, INSN_MODE_64));
	EXPECT_EQ(5, insn.prefixes.nbytes);
	EXPECT_EQ(0xf3, insn.prefixes.bytes[0]);
	EXPECT_EQ(0x2e, insn.prefixes.bytes[1]);
	EXPECT_EQ(0x3e, insn.prefixes.bytes[2]);
	EXPECT_EQ(0x66, insn.prefixes.bytes[3]);

	// Address size toggles 8/4 in 64-bit mode and 4/2 otherwise.
	ASSERT_EQ(0, decode(&insn, { 0x67, 0x8b, 0x00 }, INSN_MODE_64));
	EXPECT_EQ(4, insn.addr_bytes);
	ASSERT_EQ(0, decode(&insn, { 0x67, 0x8b, 0x06, 0x34, 0x12 }, INSN_MODE_32));
	EXPECT_EQ(2, insn.addr_bytes);
	EXPECT_EQ(5, insn.length); // 16-bit addressing: rm 6 is a 2-byte displacement
	EXPECT_EQ(0x1234, insn.displacement.value);

	// REX is a prefix only in 64-bit mode.
	ASSERT_EQ(0, decode(&insn, { 0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8 }, INSN_MODE_64));
	EXPECT_EQ(8, insn.opnd_bytes);
	EXPECT_EQ(10, insn.length);
	EXPECT_EQ(0x04030201, insn.immediate1.value);
	EXPECT_EQ(0x08070605, insn.immediate2.value);
	ASSERT_EQ(0, decode(&insn, { 0x48, 0xb8, 1, 2, 3, 4 }, INSN_MODE_32));
	EXPECT_EQ(1, insn.length);
	EXPECT_EQ(0, insn.rex_prefix.nbytes);
}

TEST(insn, vex_outside_long_mode)
{
	struct insn insn;
	ASSERT_EQ(0, decode(&insn, { 0xc5, 0xf8, 0x77 }, INSN_MODE_32)); // vzeroupper
	EXPECT_EQ(2, insn.vex_prefix.nbytes);
	EXPECT_EQ(0x78, insn.vex_prefix.bytes[2]); // synthesised, W clear
	EXPECT_EQ(3, insn.length);
	ASSERT_EQ(0, decode(&insn, { 0xc5, 0x00 }, INSN_MODE_32)); // lds eax, [eax]
	EXPECT_EQ(0, insn.vex_prefix.nbytes);
	EXPECT_EQ(0xc5, insn.opcode.bytes[0]);
	EXPECT_EQ(0x00, insn.modrm.bytes[0]);
	EXPECT_EQ(2, insn.length);
	// W in a three-byte VEX widens the operand in 64-bit mode only.
	ASSERT_EQ(0, decode(&insn, { 0xc4, 0xe2, 0xf9, 0xf7, 0xc1 }, INSN_MODE_64)); // shlx rax, rcx, rax
	EXPECT_EQ(8, insn.opnd_bytes);
}

TEST(insn, emulate_prefix)
{
	struct insn insn;
	ASSERT_EQ(0, decode(&insn, { 0x0f, 0x0b, 'k', 'v', 'm', 0x0f, 0xa2 }, INSN_MODE_KERN));
	EXPECT_EQ(5, insn.emulate_prefix_size);
	EXPECT_EQ(7, insn.length);
	ASSERT_EQ(0, decode(&insn, { 0x0f, 0x0b, 'x', 'e', 'n', 0x0f, 0xa2 }, INSN_MODE_KERN));
	EXPECT_EQ(5, insn.emulate_prefix_size);
	// Not a tag: plain ud2.
	ASSERT_EQ(0, decode(&insn, { 0x0f, 0x0b, 'k', 'v', 'x' }, INSN_MODE_KERN));
	EXPECT_EQ(0, insn.emulate_prefix_size);
	EXPECT_EQ(2, insn.length);
}

TEST(insn, errors)
{
	struct insn insn;
	struct {
		Bytes bytes;
		insn_mode mode;
		int err;
	} cases[] = {
		{ {}, INSN_MODE_64, -ENODATA },
		{ { 0x66 }, INSN_MODE_64, -ENODATA },
		{ { 0x48 }, INSN_MODE_64, -ENODATA },
		{ { 0xc4, 0xe2 }, INSN_MODE_64, -ENODATA },
		{ { 0x62, 0xf1, 0x6c }, INSN_MODE_64, -ENODATA },
		{ { 0x8b, 0x80, 0, 0, 0 }, INSN_MODE_64, -ENODATA }, // displacement cut short
		{ { 0xe8, 1, 2, 3 }, INSN_MODE_64, -ENODATA },
		// VEX-only opcodes without VEX, legacy-only opcodes with it.
		{ { 0x66, 0x0f, 0x38, 0x18, 0xc0 }, INSN_MODE_64, -EINVAL },
		{ { 0xc5, 0xf8, 0xa2 }, INSN_MODE_64, -EINVAL },
		// An EVEX-only opcode under VEX.
		{ { 0xc4, 0xe2, 0x79, 0x7c, 0xc0 }, INSN_MODE_64, -EINVAL },
		// A group member that takes no VEX: VEX.0F38 F3 /0.
		{ { 0xc4, 0xe2, 0x78, 0xf3, 0xc1 }, INSN_MODE_64, -EINVAL },
		// Far pointer with a 64-bit operand.
		{ { 0x48, 0x9a, 1, 2, 3, 4, 5, 6 }, INSN_MODE_64, -ENODATA },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.err, decode(&insn, c.bytes, c.mode)) << "bytes " << c.bytes.size();
	}
	// A 15-byte buffer ending inside a displacement.
	Bytes b = { 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x8b, 0x80, 1, 2, 3, 4 };
	EXPECT_EQ(-ENODATA, decode(&insn, b, INSN_MODE_64));
	EXPECT_EQ(-ENODATA, insn_decode(&insn, b.data(), 15, INSN_MODE_64));
}

TEST(insn, rip_relative)
{
	struct insn insn;
	ASSERT_EQ(0, decode(&insn, { 0x8b, 0x05, 0x10, 0, 0, 0 }, INSN_MODE_64));
	EXPECT_EQ(1, insn_rip_relative(&insn));
	ASSERT_EQ(0, decode(&insn, { 0x8b, 0x05, 0x10, 0, 0, 0 }, INSN_MODE_32));
	EXPECT_EQ(0, insn_rip_relative(&insn));
	ASSERT_EQ(0, decode(&insn, { 0x8b, 0x04, 0x25, 0x10, 0, 0, 0 }, INSN_MODE_64));
	EXPECT_EQ(0, insn_rip_relative(&insn));
	EXPECT_EQ(7, insn.length);
}

// Each line is assembled by llvm-mc; the decoder must find the same length.
const char *const asm64[] = {
	"nop", "ret", "ret $8", "int3", "int $0x80", "syscall", "cpuid", "ud2", "hlt", "lock addl $1, (%rax)",
	"addb $1, %al", "addl $0x12345678, %eax", "addw $0x1234, %ax", "addq $-1, %rax", "addl $1, 0x10(%rbx,%rcx,4)",
	"movl 0x12345678(%rip), %eax", "movq %gs:0x28, %rax", "movw %ax, (%r8)", "movabsq $0x1122334455667788, %rax",
	"movabsq 0x1122334455667788, %rax", "movabsb %al, 0x1122334455667788", "movl $1, %r12d", "movw $1, %r12w",
	"movb $1, (%rax,%r9,8)", "movl $5, 0x100(%rbp)", "movq $-5, (%rsp)", "movzbl (%rax), %eax", "movzwl (%rax), %ecx",
	"movsbq %al, %rax", "movslq (%rax), %rdx", "leaq 8(%rsp), %rsp", "leal (,%rax,8), %ecx", "leaq (%r13), %rax",
	"leaq (%r12), %rax", "pushq $0x12345678", "pushq $1", "pushq %r15", "popq %rbx", "pushq 8(%rax)", "callq *%rax",
	"callq *0x10(%rax)", "jmpq *(%rip)", "jmp .+0x1000", "jmp .+2", "call .+0x100", "jne .+0x100", "je .+4",
	"loop .+4", "jrcxz .+4", "enter $0x10, $1", "leave", "testb $1, %al", "testl $1, %ecx", "testb $1, (%rax)",
	"testw $1, (%rax)", "testl $1, (%rax)", "notl %eax", "negq (%rax)", "imull $100, %eax, %ecx", "imull $1000, %eax, %ecx",
	"shll $3, %eax", "shrq %cl, %rax", "sarw $1, (%rax)", "rolb %al", "incl (%rax)", "decw %ax", "xchgq %rax, %r8",
	"cmpxchgq %rcx, (%rdx)", "lock cmpxchg16b (%rdi)", "xaddl %eax, (%rcx)", "bswapq %r9", "btl $5, (%rax)",
	"btsq %rax, (%rcx)", "shldl $3, %eax, %ecx", "shrdq %cl, %rax, %rcx", "setne %al", "cmovgeq (%rax), %rcx",
	"rep movsb", "rep stosq", "repne scasb", "lodsw", "cmpsq", "inb $0x60, %al", "outw %ax, %dx", "in %dx, %eax",
	"pause", "lfence", "mfence", "sfence", "clflush (%rax)", "clflushopt (%rax)", "clwb (%rax)", "rdtsc", "rdtscp",
	"rdmsr", "wrmsr", "rdpmc", "xgetbv", "xsetbv", "xsave (%rax)", "xrstor64 (%rax)", "fxsave (%rax)", "ldmxcsr (%rax)",
	"swapgs", "sysretq", "iretq", "invlpg (%rax)", "invpcid (%rax), %rax", "lgdt (%rax)", "sidt (%rax)", "lldt %ax",
	"str %ax", "movq %cr3, %rax", "movq %rax, %cr4", "movq %dr7, %rax", "wbinvd", "clts", "endbr64", "rdrand %eax",
	"rdseed %rax", "rdpid %rax", "popcntq %rax, %rcx", "lzcntl %eax, %ecx", "tzcntw %ax, %cx", "bsfl %eax, %ecx",
	"crc32b %al, %ecx", "crc32w %ax, %ecx", "crc32q %rax, %rcx", "movbel (%rax), %ecx", "movbew %ax, (%rcx)",
	"adcxl %eax, %ecx", "adoxq %rax, %rcx", "prefetcht0 (%rax)", "prefetchw (%rax)", "nopw 0x0(%rax,%rax,1)",
	"nopl 0x12345678(%rax)", "fldl (%rax)", "fstp %st(1)", "fnstcw (%rax)", "faddp", "fildl 0x10(%rax)",
	"ud1l (%rax), %eax", "movdir64b (%rax), %rcx", "movdiri %eax, (%rcx)", "enqcmd (%rax), %rcx",
	"xbegin .+0x100", "xabort $1", "xend", "wrfsbase %rax", "rdgsbase %rcx", "incsspq %rax", "wrussq %rax, (%rcx)",
	"movups (%rax), %xmm0", "movupd %xmm1, (%rax)", "movss (%rax), %xmm2", "movsd %xmm3, %xmm4",
	"addps %xmm1, %xmm2", "addpd %xmm1, %xmm2", "addss %xmm1, %xmm2", "addsd (%rax), %xmm8",
	"cvtsi2sdq %rax, %xmm1", "cvttss2si %xmm0, %eax", "ucomisd %xmm0, %xmm1", "sqrtps %xmm0, %xmm1",
	"shufps $0x1b, %xmm0, %xmm1", "cmpps $2, %xmm0, %xmm1", "cmpsd $1, (%rax), %xmm1", "pshufd $0x1b, %xmm0, %xmm1",
	"pshuflw $1, %xmm0, %xmm1", "pshufw $1, %mm0, %mm1", "psrlw $3, %xmm0", "psrad $3, %mm0", "psrldq $4, %xmm7",
	"pslldq $4, %xmm15", "paddb %mm0, %mm1", "paddq %xmm0, %xmm9", "pxor %xmm0, %xmm0", "pcmpeqb (%rax), %xmm1",
	"movd %eax, %xmm0", "movq %rax, %xmm0", "movq %xmm0, %xmm1", "movq %xmm0, (%rax)", "movdqa (%rax), %xmm0",
	"movdqu %xmm0, (%rax)", "movntdq %xmm0, (%rax)", "movnti %eax, (%rax)", "lddqu (%rax), %xmm0", "haddps %xmm0, %xmm1",
	"pinsrw $1, %eax, %xmm0", "pextrw $1, %xmm0, %eax", "pmovmskb %xmm0, %eax", "maskmovdqu %xmm0, %xmm1",
	"pshufb %xmm0, %xmm1", "pshufb %mm0, %mm1", "pmaddubsw %xmm0, %xmm1", "pabsd %xmm0, %xmm1", "pblendvb %xmm0, %xmm1, %xmm2",
	"blendvps %xmm0, %xmm1, %xmm2", "ptest %xmm0, %xmm1", "pmovzxbw (%rax), %xmm1", "pmovsxdq %xmm0, %xmm1",
	"pmulld %xmm0, %xmm1", "phminposuw %xmm0, %xmm1", "movntdqa (%rax), %xmm0", "packusdw %xmm0, %xmm1",
	"pcmpgtq %xmm0, %xmm1", "aesenc %xmm0, %xmm1", "aesimc %xmm0, %xmm1", "aeskeygenassist $1, %xmm0, %xmm1",
	"pclmulqdq $0x11, %xmm0, %xmm1", "roundps $1, %xmm0, %xmm1", "blendps $3, %xmm0, %xmm1", "palignr $3, %xmm0, %xmm1",
	"palignr $3, %mm0, %mm1", "pextrb $1, %xmm0, %eax", "pextrq $1, %xmm0, %rax", "extractps $1, %xmm0, %eax",
	"pinsrb $1, %eax, %xmm0", "insertps $1, %xmm0, %xmm1", "pinsrq $1, %rax, %xmm0", "dpps $1, %xmm0, %xmm1",
	"mpsadbw $1, %xmm0, %xmm1", "pcmpestri $1, %xmm0, %xmm1", "pcmpistrm $1, (%rax), %xmm1",
	"sha1rnds4 $1, %xmm0, %xmm1", "sha256rnds2 %xmm0, %xmm1, %xmm2", "sha1nexte %xmm0, %xmm1", "gf2p8affineqb $1, %xmm0, %xmm1",
	"emms", "femms", "pfadd %mm0, %mm1",
	"vzeroupper", "vzeroall", "vmovups (%rax), %ymm0", "vmovaps %ymm15, %ymm0", "vmovss %xmm0, %xmm1, %xmm2",
	"vaddps %ymm0, %ymm1, %ymm2", "vaddsd (%rax,%rbx,8), %xmm9, %xmm10", "vxorps %xmm0, %xmm0, %xmm0",
	"vpxor %ymm0, %ymm1, %ymm2", "vpshufb %ymm0, %ymm1, %ymm2", "vpshufd $1, %ymm0, %ymm1", "vpsrlq $3, %ymm0, %ymm1",
	"vpslldq $3, %ymm0, %ymm1", "vpermq $1, %ymm0, %ymm1", "vperm2i128 $1, %ymm0, %ymm1, %ymm2",
	"vinserti128 $1, %xmm0, %ymm1, %ymm2", "vextractf128 $1, %ymm0, %xmm1", "vbroadcastss (%rax), %ymm0",
	"vpbroadcastb %xmm0, %ymm1", "vpbroadcastq (%rax), %ymm0", "vpermd %ymm0, %ymm1, %ymm2", "vpsllvd %ymm0, %ymm1, %ymm2",
	"vpgatherdd %ymm0, (%rax,%ymm1,4), %ymm2", "vgatherqpd %ymm0, 8(%rax,%ymm1,8), %ymm2", "vfmadd231ps %ymm0, %ymm1, %ymm2",
	"vfmadd132sd (%rax), %xmm1, %xmm2", "vfnmsub213pd %xmm0, %xmm1, %xmm2", "vcvtph2ps %xmm0, %ymm1",
	"vcvtps2ph $1, %ymm0, %xmm1", "vpblendd $1, %ymm0, %ymm1, %ymm2", "vblendvps %ymm0, %ymm1, %ymm2, %ymm3",
	"vmaskmovps (%rax), %ymm0, %ymm1", "vtestps %ymm0, %ymm1", "vpermilps $1, %ymm0, %ymm1", "vaesenc %ymm0, %ymm1, %ymm2",
	"vpclmulqdq $1, %ymm0, %ymm1, %ymm2", "vpdpbusd %ymm0, %ymm1, %ymm2", "vpmaddwd %ymm0, %ymm1, %ymm2",
	"andnl %eax, %ecx, %edx", "andnq (%rax), %rcx, %rdx", "blsrl %eax, %ecx", "blsmskq (%rax), %rcx", "blsil %eax, %ecx",
	"bzhil %eax, %ecx, %edx", "pextq %rax, %rcx, %rdx", "pdepl %eax, %ecx, %edx", "mulxq %rax, %rcx, %rdx",
	"bextrl %eax, %ecx, %edx", "shlxq %rax, %rcx, %rdx", "sarxl %eax, %ecx, %edx", "rorxq $5, %rax, %rcx",
	"kmovw %k1, %k2", "kmovq %k1, %rax", "kandw %k1, %k2, %k3", "kortestw %k1, %k2", "kshiftlw $2, %k1, %k2",
	"vaddps %zmm1, %zmm2, %zmm3 {%k1}", "vaddpd 0x40(%rax), %zmm2, %zmm3", "vaddps (%rax){1to16}, %zmm2, %zmm3",
	"vmovdqu64 %zmm0, (%rax)", "vmovdqu8 (%rax), %zmm1 {%k1} {z}", "vmovdqa32 0x1000(%rax), %zmm1",
	"vpternlogd $0x96, %zmm0, %zmm1, %zmm2", "vpermt2d %zmm0, %zmm1, %zmm2", "vpermi2q %zmm0, %zmm1, %zmm2",
	"vpbroadcastd %eax, %zmm0", "vpcompressd %zmm0, (%rax)", "vpexpandq (%rax), %zmm0", "vpconflictd %zmm0, %zmm1",
	"vplzcntq %zmm0, %zmm1", "vpopcntd %zmm0, %zmm1", "vprold $3, %zmm0, %zmm1", "vprorq $3, %zmm0, %zmm1",
	"vpsraq $3, %zmm0, %zmm1", "vpmovqd %zmm0, %ymm1", "vpmovusdb %zmm0, %xmm1", "vpmovm2d %k1, %zmm0",
	"vpmovb2m %zmm0, %k1", "vptestmd %zmm0, %zmm1, %k1", "vpcmpd $1, %zmm0, %zmm1, %k1", "vpcmpuq $1, %zmm0, %zmm1, %k1",
	"vcmpps $1, %zmm0, %zmm1, %k1", "vshuff32x4 $1, %zmm0, %zmm1, %zmm2", "valignq $1, %zmm0, %zmm1, %zmm2",
	"vinserti64x4 $1, %ymm0, %zmm1, %zmm2", "vextracti32x4 $1, %zmm0, %xmm1", "vgetexpps %zmm0, %zmm1",
	"vgetmantps $1, %zmm0, %zmm1", "vrangeps $1, %zmm0, %zmm1, %zmm2", "vfixupimmps $1, %zmm0, %zmm1, %zmm2",
	"vreduceps $1, %zmm0, %zmm1", "vfpclassps $1, %zmm0, %k1", "vrcp14ps %zmm0, %zmm1", "vrsqrt14pd %zmm0, %zmm1",
	"vscalefps %zmm0, %zmm1, %zmm2", "vcvttps2udq %zmm0, %zmm1", "vcvtps2qq %ymm0, %zmm1", "vcvtudq2pd %ymm0, %zmm1",
	"vcvtusi2sd %rax, %xmm0, %xmm1", "vcvtqq2pd %zmm0, %zmm1", "vpshldd $1, %zmm0, %zmm1, %zmm2",
	"vpshldvd %zmm0, %zmm1, %zmm2", "vpmultishiftqb %zmm0, %zmm1, %zmm2", "vpermb %zmm0, %zmm1, %zmm2",
	"vpdpwssd %zmm0, %zmm1, %zmm2", "vpgatherdd (%rax,%zmm1,4), %zmm0 {%k1}", "vpscatterdd %zmm0, (%rax,%zmm1,4) {%k1}",
	"vpblendmd %zmm0, %zmm1, %zmm2", "vcvtne2ps2bf16 %zmm0, %zmm1, %zmm2", "vcvtneps2bf16 %zmm0, %ymm1",
	"vaddph %zmm0, %zmm1, %zmm2", "vaddsh %xmm0, %xmm1, %xmm2", "vmulph (%rax), %zmm1, %zmm2", "vsqrtph %zmm0, %zmm1",
	"vmovsh (%rax), %xmm0", "vmovw %eax, %xmm0", "vfmadd132ph %zmm0, %zmm1, %zmm2", "vfmaddcph %zmm0, %zmm1, %zmm2",
	"vaddps %xmm16, %xmm17, %xmm18", "vmovdqu32 %zmm31, 0x12345678(%r8,%r9,8)",
};

const char *const asm32[] = {
	"nop", "pushl %es", "popl %ds", "pushal", "aaa", "daa", "into", "incl %eax", "decl %edi", "bound %eax, (%ecx)",
	"lesl (%eax), %ecx", "ldsl (%eax), %ecx", "ljmp $0x10, $0x12345678", "lcall $0x10, $0x1234", "arpl %ax, (%ecx)",
	"movl 0x12345678, %eax", "movb %al, 0x12345678", "movl 0x10(%ebp), %eax", "leal (%eax,%ebx,4), %ecx",
	"movw (%bx,%si), %ax", "movw 0x1234, %ax", "addw $0x1234, %ax", "pushl $0x12345678", "pushw $0x1234",
	"jmp .+0x1000", "calll .+0x100", "vzeroupper", "vaddps %ymm0, %ymm1, %ymm2", "vaddps %zmm1, %zmm2, %zmm3",
	"movl (%si), %eax", "movl %cs:(%eax), %eax", "retl $4", "lret", "iretl", "sysenter",
};

std::string run_llvm_mc(const char *mc, const char *const *lines, size_t n, const char *triple)
{
	char path[] = "/tmp/insn_test_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {};
	FILE *f = fdopen(fd, "w");
	for (size_t i = 0; i < n; i++)
		fprintf(f, "%s\n", lines[i]);
	fclose(f);
	std::string cmd = std::string(mc) + " -triple=" + triple + " --show-encoding " + path + " 2>&1";
	std::string out;
	if (FILE *p = popen(cmd.c_str(), "r")) {
		char buf[4096];
		size_t got;
		while ((got = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, got);
		pclose(p);
	}
	unlink(path);
	return out;
}

// "encoding: [0x48,0xb8,...]" per instruction, in input order; llvm-mc
// writes "0x..'A" style placeholders for fixups, taken as zero bytes.
std::vector<Bytes> encodings(const std::string &out)
{
	std::vector<Bytes> v;
	size_t pos = 0;
	while ((pos = out.find("encoding: [", pos)) != std::string::npos) {
		pos += sizeof("encoding: [") - 1;
		size_t end = out.find(']', pos);
		std::string body = out.substr(pos, end - pos);
		Bytes b;
		size_t i = 0;
		while (i < body.size()) {
			size_t comma = body.find(',', i);
			if (comma == std::string::npos)
				comma = body.size();
			std::string tok = body.substr(i, comma - i);
			b.push_back(tok.rfind("0x", 0) == 0 ? (unsigned char)std::stoul(tok, nullptr, 16) : 0);
			i = comma + 1;
		}
		v.push_back(b);
		pos = end;
	}
	return v;
}

const char *find_llvm_mc()
{
	for (const char *c : { "/usr/bin/llvm-mc-19", "/usr/lib/llvm-19/bin/llvm-mc" })
		if (access(c, X_OK) == 0)
			return c;
	return nullptr;
}

void compare_with_llvm(const char *const *lines, size_t n, const char *triple, insn_mode mode)
{
	const char *mc = find_llvm_mc();
	if (!mc)
		GTEST_SKIP() << "llvm-mc-19 is not installed: the decoder lengths are not compared";
	std::vector<Bytes> enc = encodings(run_llvm_mc(mc, lines, n, triple));
	ASSERT_EQ(n, enc.size()) << "llvm-mc did not assemble every line";
	for (size_t i = 0; i < n; i++) {
		struct insn insn;
		// Followed by more bytes, as in a real text: the decoder must stop at the end on its own.
		Bytes buf = enc[i];
		buf.resize(buf.size() + 15, 0x90);
		int ret = insn_decode(&insn, buf.data(), (int)buf.size(), mode);
		EXPECT_EQ(0, ret) << lines[i];
		EXPECT_EQ(enc[i].size(), insn.length) << lines[i];
		// Exactly the instruction's bytes decode too; one byte fewer never does.
		EXPECT_EQ(0, insn_decode(&insn, enc[i].data(), (int)enc[i].size(), mode)) << lines[i];
		EXPECT_EQ(-ENODATA, insn_decode(&insn, enc[i].data(), (int)enc[i].size() - 1, mode)) << lines[i];
	}
}

TEST(insn, lengths_match_llvm_64)
{
	compare_with_llvm(asm64, sizeof(asm64) / sizeof(asm64[0]), "x86_64", INSN_MODE_64);
}

TEST(insn, lengths_match_llvm_32)
{
	compare_with_llvm(asm32, sizeof(asm32) / sizeof(asm32[0]), "i386", INSN_MODE_32);
}

} // namespace
