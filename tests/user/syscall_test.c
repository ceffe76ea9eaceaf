/*
 * The system-call door from user mode: which numbers reach which call,
 * what SYSRET gives back in the registers, and personality.
 */
#include <vuser.h>

/* Register values after the call, filled by the assembly below. */
u64 reg_out[18];

enum { R15, R14, R13, R12, R10, R9, R8, RDI, RSI, RDX, RBP, RBX, RAX, RCX, R11, FLAGS_AFTER, FLAGS_BEFORE, RIP_AFTER };

/* Every register set to a pattern, personality(0xffffffff), every register stored. */
static void call_with_patterns(void)
{
	__asm__ volatile(
		"pushq %%rbp\n\t"
		"movabsq $0x1010101010101010, %%rbx\n\t"
		"movabsq $0x2020202020202020, %%rbp\n\t"
		"movabsq $0x3030303030303030, %%rdx\n\t"
		"movabsq $0x4040404040404040, %%rsi\n\t"
		"movl $0xffffffff, %%edi\n\t"
		"movabsq $0x5050505050505050, %%r8\n\t"
		"movabsq $0x6060606060606060, %%r9\n\t"
		"movabsq $0x7070707070707070, %%r10\n\t"
		"movabsq $0x8080808080808080, %%r12\n\t"
		"movabsq $0x9090909090909090, %%r13\n\t"
		"movabsq $0xa0a0a0a0a0a0a0a0, %%r14\n\t"
		"movabsq $0xb0b0b0b0b0b0b0b0, %%r15\n\t"
		"pushfq\n\t"
		"movl $135, %%eax\n\t"
		"syscall\n\t"
		"1:\n\t"
		"pushfq\n\t"
		"pushq %%r11\n\tpushq %%rcx\n\tpushq %%rax\n\tpushq %%rbx\n\tpushq %%rbp\n\tpushq %%rdx\n\t"
		"pushq %%rsi\n\tpushq %%rdi\n\tpushq %%r8\n\tpushq %%r9\n\tpushq %%r10\n\tpushq %%r12\n\t"
		"pushq %%r13\n\tpushq %%r14\n\tpushq %%r15\n\t"
		"leaq reg_out(%%rip), %%rax\n\t"
		".irp i,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n\t"
		"movq \\i*8(%%rsp), %%rcx\n\t"
		"movq %%rcx, \\i*8(%%rax)\n\t"
		".endr\n\t"
		"leaq 1b(%%rip), %%rcx\n\t"
		"movq %%rcx, 17*8(%%rax)\n\t"
		"addq $17*8, %%rsp\n\t"
		"popq %%rbp\n\t"
		:
		:
		: "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
		  "memory", "cc");
}

static void registers_across_sysret(void)
{
	static const struct {
		int slot;
		u64 want;
		const char *name;
	} kept[] = {
		{ RBX, 0x1010101010101010UL, "rbx kept" }, { RBP, 0x2020202020202020UL, "rbp kept" },
		{ RDX, 0x3030303030303030UL, "rdx kept" }, { RSI, 0x4040404040404040UL, "rsi kept" },
		{ RDI, 0xffffffffUL, "rdi kept" },         { R8, 0x5050505050505050UL, "r8 kept" },
		{ R9, 0x6060606060606060UL, "r9 kept" },   { R10, 0x7070707070707070UL, "r10 kept" },
		{ R12, 0x8080808080808080UL, "r12 kept" }, { R13, 0x9090909090909090UL, "r13 kept" },
		{ R14, 0xa0a0a0a0a0a0a0a0UL, "r14 kept" }, { R15, 0xb0b0b0b0b0b0b0b0UL, "r15 kept" },
	};

	call_with_patterns();
	int all = 1;
	for (unsigned int i = 0; i < sizeof(kept) / sizeof(kept[0]); i++) {
		if (reg_out[kept[i].slot] != kept[i].want) {
			all = 0;
			tap_diag("%s: got 0x%lx", kept[i].name, reg_out[kept[i].slot]);
		}
	}
	tap_ok(all, "callee and argument registers come back unchanged");
	TAP_EQ(reg_out[RAX], 0, "rax holds the result");
	TAP_EQ(reg_out[RCX], reg_out[RIP_AFTER], "rcx holds the return address");
	TAP_EQ(reg_out[R11], reg_out[FLAGS_BEFORE], "r11 holds the flags at the call");
	TAP_EQ(reg_out[FLAGS_AFTER], reg_out[FLAGS_BEFORE], "flags restored");
}

static void numbers_reach_their_calls(void)
{
	static const struct {
		unsigned long rax;
		long want;
		const char *name;
	} cases[] = {
		/* Only the low 32 bits name the call. */
		{ (1UL << 32) | 135, 0, "2^32 + 135 is personality" },
		{ 451, -VENOSYS, "451 is past the table" },
		{ 134, -VENOSYS, "hole 134" },
		{ 156, -VENOSYS, "hole 156" },
		{ 335, -VENOSYS, "hole 335" },
		{ 423, -VENOSYS, "hole 423" },
		{ 246, -VENOSYS, "kexec_load is not built" },
		{ 323, -VENOSYS, "userfaultfd is not built" },
		{ 0x80000000UL, -VENOSYS, "a negative low half" },
		{ 0xfffffffeUL, -VENOSYS, "-2" },
		{ ~0UL, -VENOSYS, "-1 with no tracer" },
		{ 0xffffffff00000087UL, 0, "a high half is ignored" },
	};

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		TAP_EQ(vsyscall1(cases[i].rax, 0xffffffffUL), cases[i].want, cases[i].name);
}

static void personality_is_stored_and_queried(void)
{
	TAP_EQ(vsyscall1(VNR_personality, 0xffffffffUL), 0, "native to start with");
	TAP_EQ(vsyscall1(VNR_personality, 8), 0, "setting returns the old value");
	TAP_EQ(vsyscall1(VNR_personality, 0xffffffffUL), 8, "a query returns the new value");
	/* Any value is stored; the result is unsigned 32-bit, never an error. */
	TAP_EQ(vsyscall1(VNR_personality, 0xfffffff0UL), 8, "set a value that looks negative");
	TAP_EQ(vsyscall1(VNR_personality, 0), 0xfffffff0UL, "and read it back unsigned");
	/* The argument is truncated to 32 bits. */
	TAP_EQ(vsyscall1(VNR_personality, 0x1ffffffffUL), 0, "the upper half of the argument is dropped");
	TAP_EQ(vsyscall1(VNR_personality, 0), 0, "so that was a query");
}

int main(void)
{
	tap_plan(5 + 12 + 7);
	registers_across_sysret();
	numbers_reach_their_calls();
	personality_is_stored_and_queried();
	return tap_done();
}
