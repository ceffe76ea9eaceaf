/*
 * The trap machinery that a running kernel survives: exception-table
 * fix-ups of real faults, non-faulting reads, the descriptor tables and
 * stacks each processor loads, stack classification, the unwinder and
 * the symbol table behind "%pS".
 */
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/kdebug.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vatok/errno.h>
#include <vatok/cpumask.h>
#include <vatok/kallsyms.h>
#include <vatok/nmi.h>
#include <vatok/ktest.h>
#include <vatok/panic.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

extern "C" [[noreturn]] void start_kernel(void);
int kernel_init(void *unused);

/* Where the running task's stack starts: PID 1's thread function once threads exist. */
static unsigned long stack_root(void)
{
	return (unsigned long)&kernel_init;
}

namespace {

/* Canonical, but nothing is mapped in the first slot of the kernel half. */
constexpr unsigned long UNMAPPED = 0xffff800000000000UL;
constexpr unsigned long NON_CANONICAL = 0xdead000000000000UL;

/* A load with an entry of the given data word; returns %rax after the fix-up. */
#define FAULTING_LOAD(data, addr, ax_in)                                           \
	({                                                                         \
		unsigned long __ax = (ax_in);                                      \
		asm volatile("1: movq (%1), %%rcx\n"                               \
			     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, data)                \
			     : "+a"(__ax)                                          \
			     : "r"(addr)                                           \
			     : "rcx", "memory");                                   \
		__ax;                                                              \
	})

unsigned long ud2_with_fixup(void)
{
	unsigned long ax = 0;

	asm volatile("1: ud2\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(ax));
	return ax;
}

/*
 * The MSR fix-ups, driven by a faulting load (emulators do not fault every
 * unknown MSR): ax, dx and si as the fix-up leaves them.
 */
#define MSR_FIXUP(data)                                                             \
	({                                                                          \
		unsigned long __ax = 7, __dx = 7, __si = 7;                         \
		asm volatile("1: movq (%3), %%rcx\n"                                \
			     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, data)                 \
			     : "+a"(__ax), "+d"(__dx), "+S"(__si)                   \
			     : "r"(UNMAPPED), "c"(0x1234)                           \
			     : "memory");                                           \
		(struct msr_result){ __ax, __dx, __si };                            \
	})

struct msr_result {
	unsigned long ax, dx, si;
};

void faults_return_their_fixup_values(struct ktest *test)
{
	static const struct {
		const char *what;
		unsigned long addr;
		unsigned long ax_in;
		unsigned long ax_out;
	} cases[] = {
		{ "page fault, trap number", UNMAPPED, 99, X86_TRAP_PF },
		{ "general protection, trap number", NON_CANONICAL, 99, X86_TRAP_GP },
		{ "error code into a register", UNMAPPED, 99, (unsigned long)-EFAULT },
		{ "immediate into a register", NON_CANONICAL, 99, 0x7fff },
		{ "default with ax cleared", UNMAPPED, 99, 0 },
		{ "default keeps ax", UNMAPPED, 99, 99 },
		{ "sgx marker bit", UNMAPPED, 99, 0x40000000 | X86_TRAP_PF },
	};
	unsigned long ax[ARRAY_SIZE(cases)];

	/* One site per row, with the row's data word in its table entry. */
	ax[0] = FAULTING_LOAD(EX_TYPE_FAULT, cases[0].addr, cases[0].ax_in);
	ax[1] = FAULTING_LOAD(EX_TYPE_FAULT, cases[1].addr, cases[1].ax_in);
	ax[2] = FAULTING_LOAD(EX_TYPE_EFAULT_REG | EX_DATA_REG(EX_REG_AX), cases[2].addr, cases[2].ax_in);
	ax[3] = FAULTING_LOAD(EX_TYPE_IMM_REG | EX_DATA_REG(EX_REG_AX) | EX_DATA_IMM(0x7fff), cases[3].addr,
			      cases[3].ax_in);
	ax[4] = FAULTING_LOAD(EX_TYPE_DEFAULT | EX_FLAG_CLEAR_AX, cases[4].addr, cases[4].ax_in);
	ax[5] = FAULTING_LOAD(EX_TYPE_DEFAULT, cases[5].addr, cases[5].ax_in);
	ax[6] = FAULTING_LOAD(EX_TYPE_SGX, cases[6].addr, cases[6].ax_in);

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++)
		if (ax[i] != cases[i].ax_out)
			ktest_fail(test, __FILE__, __LINE__, "%s: ax %#lx, expected %#lx", cases[i].what, ax[i],
				   cases[i].ax_out);

	/* A ud2 with an entry is a fix-up, not a warning. */
	KTEST_EXPECT_EQ(test, ud2_with_fixup(), (unsigned long)X86_TRAP_UD);
	KTEST_EXPECT_EQ(test, ex_get_fixup_type((unsigned long)&faults_return_their_fixup_values), 0);
}

void msr_faults_are_fixed_up(struct ktest *test)
{
	struct msr_result r;

	/* Safe read: reads 0 and -5 lands in the named register. */
	r = MSR_FIXUP(EX_TYPE_RDMSR_SAFE | EX_DATA_REG(EX_REG_SI));
	KTEST_EXPECT_EQ(test, r.ax, 0UL);
	KTEST_EXPECT_EQ(test, r.dx, 0UL);
	KTEST_EXPECT_EQ(test, r.si, (unsigned long)-5);
	/* Safe write: only the error register changes. */
	r = MSR_FIXUP(EX_TYPE_WRMSR_SAFE | EX_DATA_REG(EX_REG_SI));
	KTEST_EXPECT_EQ(test, r.ax, 7UL);
	KTEST_EXPECT_EQ(test, r.si, (unsigned long)-5);
	/* Unchecked: reads as 0, reported once; the fix-up happens every time. */
	for (int i = 0; i < 2; i++) {
		r = MSR_FIXUP(EX_TYPE_RDMSR);
		KTEST_EXPECT_EQ(test, r.ax, 0UL);
		KTEST_EXPECT_EQ(test, r.dx, 0UL);
		KTEST_EXPECT_EQ(test, r.si, 7UL);
	}
	r = MSR_FIXUP(EX_TYPE_WRMSR);
	KTEST_EXPECT_EQ(test, r.ax, 7UL);
	KTEST_EXPECT_EQ(test, r.dx, 7UL);
}

void nofault_reads_refuse_bad_addresses(struct ktest *test)
{
	static const u8 src[5] = { 1, 2, 3, 4, 5 };
	u8 dst[5] = {};

	KTEST_EXPECT_EQ(test, copy_from_kernel_nofault(dst, src, sizeof(src)), 0L);
	KTEST_EXPECT_EQ(test, memcmp(dst, src, sizeof(src)), 0);
	KTEST_EXPECT_EQ(test, copy_from_kernel_nofault(dst, (void *)UNMAPPED, 1), (long)-EFAULT);
	KTEST_EXPECT_EQ(test, copy_from_kernel_nofault(dst, (void *)NON_CANONICAL, 1), (long)-EFAULT);
	/* User addresses are refused without touching them. */
	KTEST_EXPECT_EQ(test, copy_from_kernel_nofault(dst, (void *)0x1000, 1), (long)-EFAULT);
	/* A range that runs off the end of the kernel half. */
	KTEST_EXPECT_EQ(test, copy_from_kernel_nofault(dst, (void *)(UNMAPPED - 2), 4), (long)-EFAULT);
}

unsigned short lsl(unsigned short sel)
{
	unsigned int limit = 0;

	asm("lsl %1, %0" : "=r"(limit) : "r"((unsigned int)sel));
	return (unsigned short)limit;
}

void processor_tables_are_loaded(struct ktest *test)
{
	struct desc_ptr gdt, idt;
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct cea_exception_stacks *st = this_cpu_read(cea_exception_stacks);

	native_store_gdt(&gdt);
	store_idt(&idt);
	KTEST_EXPECT_EQ(test, gdt.size, 127);
	KTEST_EXPECT_EQ(test, gdt.address, (u64)(unsigned long)get_cpu_gdt_rw(0));
	KTEST_EXPECT_EQ(test, idt.size, 4095);
	KTEST_EXPECT_EQ(test, store_tr(), GDT_ENTRY_TSS_SEL);
	/* The CPU-number segment: user code reads (node << 12) | cpu from its limit. */
	KTEST_EXPECT_EQ(test, lsl(__CPUNODE_SEG) & VDSO_CPUNODE_MASK, 0);
	KTEST_EXPECT_EQ(test, tss->x86_tss.io_bitmap_base, 0x4088);
	/* The entry code finds the hot block at offset 0 of the per-CPU area. */
	KTEST_EXPECT_EQ(test, (unsigned long)&cpu_current_top_of_stack, (unsigned long)__per_cpu_start);

	KTEST_ASSERT_TRUE(test, st != nullptr);
	KTEST_EXPECT_EQ(test, tss->x86_tss.ist[IST_INDEX_DF], (u64)(unsigned long)st + 0x3000);
	KTEST_EXPECT_EQ(test, tss->x86_tss.ist[IST_INDEX_NMI], (u64)(unsigned long)st + 0x6000);
	KTEST_EXPECT_EQ(test, tss->x86_tss.ist[IST_INDEX_DB], (u64)(unsigned long)st + 0x9000);
	KTEST_EXPECT_EQ(test, tss->x86_tss.ist[IST_INDEX_MCE], (u64)(unsigned long)st + 0xc000);
	KTEST_EXPECT_EQ(test, tss->x86_tss.ist[IST_INDEX_VC], (u64)(unsigned long)st + 0xf000);
}

void stacks_are_classified(struct ktest *test)
{
	struct cea_exception_stacks *st = this_cpu_read(cea_exception_stacks);
	struct stack_info info;
	unsigned long mask = 0;
	unsigned long here;

	KTEST_ASSERT_TRUE(test, st != nullptr);

	static const struct {
		unsigned long offset;
		enum stack_type type;
		const char *name;
	} cases[] = {
		{ 0x0000, STACK_TYPE_UNKNOWN, nullptr },	/* guard below #DF */
		{ 0x1000, STACK_TYPE_EXCEPTION, "#DF" },
		{ 0x2ff8, STACK_TYPE_EXCEPTION, "#DF" },
		{ 0x3000, STACK_TYPE_UNKNOWN, nullptr },	/* guard */
		{ 0x4000, (enum stack_type)(STACK_TYPE_EXCEPTION + 1), "NMI" },
		{ 0x8000, (enum stack_type)(STACK_TYPE_EXCEPTION + 2), "#DB" },
		{ 0xa000, (enum stack_type)(STACK_TYPE_EXCEPTION + 3), "#MC" },
		{ 0xd000, (enum stack_type)(STACK_TYPE_EXCEPTION + 4), "#VC" },
		{ 0x11ff8, STACK_TYPE_EXCEPTION_LAST, "#VC2" },
		{ 0x12000, STACK_TYPE_UNKNOWN, nullptr },	/* top guard */
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		unsigned long *p = (unsigned long *)((char *)st + cases[i].offset);
		bool known = get_stack_info_noinstr(p, nullptr, &info);

		if (known != (cases[i].type != STACK_TYPE_UNKNOWN) || (known && info.type != cases[i].type))
			ktest_fail(test, __FILE__, __LINE__, "offset %#lx: type %d", cases[i].offset,
				   known ? info.type : 0);
		if (known && strcmp(stack_type_name(info.type), cases[i].name))
			ktest_fail(test, __FILE__, __LINE__, "offset %#lx: name %s", cases[i].offset,
				   stack_type_name(info.type));
	}

	/* This frame is on the task stack; a second visit of a type is refused. */
	KTEST_EXPECT_EQ(test, get_stack_info(&here, nullptr, &info, &mask), 0);
	KTEST_EXPECT_EQ(test, info.type, STACK_TYPE_TASK);
	KTEST_EXPECT_EQ(test, get_stack_info(&here, nullptr, &info, &mask), -EINVAL);
	KTEST_EXPECT_EQ(test, get_stack_info(nullptr, nullptr, &info, nullptr), -EINVAL);
}

noinline bool walk_finds(unsigned long target_start, unsigned long target_size, bool *error)
{
	struct unwind_state state;
	bool found = false;

	for (unwind_start(&state, nullptr, nullptr, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
		unsigned long addr = unwind_get_return_address(&state);

		if (addr > target_start && addr <= target_start + target_size)
			found = true;
	}
	*error = unwind_error(&state);
	return found;
}

void unwinder_reaches_the_start_routine(struct ktest *test)
{
	unsigned long size = 0, offset = 0;
	bool error = true;

	KTEST_ASSERT_TRUE(test, kallsyms_lookup_size_offset(stack_root(), &size, &offset));
	KTEST_EXPECT_EQ(test, offset, 0UL);
	KTEST_EXPECT_TRUE(test, walk_finds(stack_root(), size, &error));
	KTEST_EXPECT_FALSE(test, error);
}

void symbols_print_with_offset_and_size(struct ktest *test)
{
	char buf[KSYM_SYMBOL_LEN], want[64];
	unsigned long size = 0, offset = 0, addr = (unsigned long)&exc_int3;

	KTEST_ASSERT_TRUE(test, kallsyms_lookup_size_offset(addr + 1, &size, &offset));
	KTEST_EXPECT_EQ(test, offset, 1UL);
	KTEST_EXPECT_EQ(test, kallsyms_lookup_name("exc_int3"), addr);
	KTEST_EXPECT_EQ(test, kallsyms_lookup_name("no_such_symbol_here"), 0UL);

	snprintf(want, sizeof(want), "exc_int3+0x1/%#lx", size);
	snprintf(buf, sizeof(buf), "%pS", (void *)(addr + 1));
	KTEST_EXPECT_STREQ(test, buf, want);
	snprintf(buf, sizeof(buf), "%ps", (void *)addr);
	KTEST_EXPECT_STREQ(test, buf, "exc_int3");
	/* A return address just past a function is shown inside it. */
	snprintf(want, sizeof(want), "exc_int3+%#lx/%#lx", size, size);
	snprintf(buf, sizeof(buf), "%pB", (void *)(addr + size));
	KTEST_EXPECT_STREQ(test, buf, want);
	/* Data has no symbol: the raw address. */
	snprintf(want, sizeof(want), "0x%lx", (unsigned long)&size);
	snprintf(buf, sizeof(buf), "%pS", (void *)&size);
	KTEST_EXPECT_STREQ(test, buf, want);
}

int nmi_test_handler(unsigned int type, struct pt_regs *regs)
{
	return NMI_DONE;
}

void nmi_handlers_register_once(struct ktest *test)
{
	static struct nmiaction action = { .list = { nullptr, nullptr }, .handler = nmi_test_handler,
					   .max_duration = 0, .flags = 0, .name = "ktest" };
	static struct nmiaction empty = { .list = { nullptr, nullptr }, .handler = nullptr, .max_duration = 0,
					  .flags = 0, .name = "empty" };

	KTEST_EXPECT_EQ(test, __register_nmi_handler(NMI_LOCAL, &action), 0);
	KTEST_EXPECT_EQ(test, __register_nmi_handler(NMI_LOCAL, &action), -EINVAL);
	KTEST_EXPECT_EQ(test, __register_nmi_handler(NMI_LOCAL, &empty), -EINVAL);
	unregister_nmi_handler(NMI_LOCAL, "not-registered");
	unregister_nmi_handler(NMI_LOCAL, "ktest");
	/* Free again: it may be registered once more. */
	KTEST_EXPECT_EQ(test, __register_nmi_handler(NMI_UNKNOWN, &action), 0);
	unregister_nmi_handler(NMI_UNKNOWN, "ktest");
}

int die_calls;

int count_die_call(struct notifier_block *nb, unsigned long action, void *data)
{
	if (action == DIE_CALL)
		die_calls++;
	return NOTIFY_DONE;
}

/* A block registered twice would point at itself: the walk would never end. */
void die_notifiers_register_once(struct ktest *test)
{
	static struct notifier_block nb = { .notifier_call = count_die_call, .next = nullptr, .priority = 5 };

	die_calls = 0;
	KTEST_ASSERT_EQ(test, register_die_notifier(&nb), 0);
	KTEST_EXPECT_EQ(test, register_die_notifier(&nb), -EEXIST);
	nb.priority = 50;
	KTEST_EXPECT_EQ(test, register_die_notifier(&nb), -EEXIST);
	notify_die(DIE_CALL, "ktest", nullptr, 0, 0, 0);
	KTEST_EXPECT_EQ(test, die_calls, 1);
	KTEST_EXPECT_EQ(test, unregister_die_notifier(&nb), 0);
	KTEST_EXPECT_EQ(test, unregister_die_notifier(&nb), -ENOENT);
}

unsigned short gs_selector(void)
{
	unsigned short sel;

	asm volatile("movw %%gs, %0" : "=r"(sel));
	return sel;
}

void gs_loads_keep_the_kernel_base(struct ktest *test)
{
	unsigned long base = native_read_msr(0xc0000101);

	asm_load_gs_index(__USER_DS);
	KTEST_EXPECT_EQ(test, gs_selector(), __USER_DS);
	/* Per-CPU data is still reached through the kernel's GS base. */
	KTEST_EXPECT_EQ(test, native_read_msr(0xc0000101), base);
	KTEST_EXPECT_EQ(test, raw_smp_processor_id(), 0);

	/* Beyond the table (and in the empty LDT): the fault leaves the null selector. */
	asm_load_gs_index(0x1234);
	KTEST_EXPECT_EQ(test, gs_selector(), 0);
	KTEST_EXPECT_EQ(test, native_read_msr(0xc0000101), base);
	KTEST_EXPECT_EQ(test, raw_smp_processor_id(), 0);
}

struct walk_cookie {
	unsigned long entries[32];
	unsigned int nr;
};

bool save_entry(void *cookie, unsigned long addr)
{
	struct walk_cookie *c = (struct walk_cookie *)cookie;

	if (c->nr >= ARRAY_SIZE(c->entries))
		return false;
	c->entries[c->nr++] = addr;
	return true;
}

bool refuse_entry(void *cookie, unsigned long addr)
{
	return false;
}

void stack_walks_save_return_addresses(struct ktest *test)
{
	struct walk_cookie c = {};
	unsigned long size = 0, offset;
	bool found = false;

	KTEST_ASSERT_TRUE(test, kallsyms_lookup_size_offset(stack_root(), &size, &offset));
	arch_stack_walk(save_entry, &c, nullptr, nullptr);
	KTEST_EXPECT_GT(test, c.nr, 2u);
	for (unsigned int i = 0; i < c.nr; i++) {
		KTEST_EXPECT_TRUE(test, kernel_text_address(c.entries[i]));
		if (c.entries[i] > stack_root() && c.entries[i] <= stack_root() + size)
			found = true;
	}
	KTEST_EXPECT_TRUE(test, found);

	/* The boot task's stack ends in its kernel-mode frame: a complete trace. */
	c.nr = 0;
	KTEST_EXPECT_EQ(test, arch_stack_walk_reliable(save_entry, &c, nullptr), 0);
	KTEST_EXPECT_GT(test, c.nr, 2u);
	KTEST_EXPECT_EQ(test, arch_stack_walk_reliable(refuse_entry, nullptr, nullptr), -EINVAL);
}

void taint_options_parse_and_print(struct ktest *test)
{
	static const struct {
		const char *text;
		int ret;
		unsigned long mask;
		bool nousertaint;
	} cases[] = {
		{ "200", 0, 0x200, false },
		{ "0x280,nousertaint", 0, 0x280, true },
		{ "200,other", 0, 0x200, false },
		{ "80000", -EINVAL, 0, false },		/* only bits beyond the table */
		{ "1", -EINVAL, 0, false },		/* bit 0 is no flag */
		{ "zz", -EINVAL, 0, false },
		{ "", -EINVAL, 0, false },
		{ ",nousertaint", -EINVAL, 0, false },
	};
	char buf[32], expect[32];

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		int ret;

		(void)strscpy(buf, cases[i].text, sizeof(buf));
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		ret = parse_panic_on_taint(buf);
		if (ret != cases[i].ret || panic_on_taint != cases[i].mask ||
		    panic_on_taint_nousertaint != cases[i].nousertaint)
			ktest_fail(test, __FILE__, __LINE__, "\"%s\": %d, mask %#lx, nousertaint %d", cases[i].text, ret,
				   panic_on_taint, panic_on_taint_nousertaint);
	}
	/* Leave nothing armed: a later warning must not panic this run. */
	panic_on_taint = 0;
	panic_on_taint_nousertaint = false;
	KTEST_EXPECT_EQ(test, parse_panic_on_taint(nullptr), -EINVAL);

	KTEST_EXPECT_EQ(test, parse_oops(nullptr), -EINVAL);
	KTEST_EXPECT_EQ(test, parse_oops((char *)"other"), 0);
	KTEST_EXPECT_EQ(test, panic_on_oops, 1);

	/* One column per flag of the table, in bit order. */
	if (!get_taint()) {
		KTEST_EXPECT_STREQ(test, print_tainted(), "Not tainted");
		return;
	}
	(void)strscpy(expect, "Tainted: ", sizeof(expect));
	for (unsigned int bit = 1; bit < TAINT_FLAGS_COUNT; bit++)
		expect[8 + bit] = test_taint(bit) ? taint_flags[bit].c_true : ' ';
	expect[8 + TAINT_FLAGS_COUNT] = '\0';
	KTEST_EXPECT_STREQ(test, print_tainted(), expect);
}

int raised;

void count_raise(const struct cpumask *mask)
{
	raised++;
}

/* Only this processor exists: it dumps its own stack and never raises an NMI. */
void nmi_backtrace_of_this_cpu_needs_no_nmi(struct ktest *test)
{
	static struct cpumask mask;

	cpumask_set_cpu(0, &mask);
	raised = 0;
	nmi_trigger_cpumask_backtrace(&mask, 1, count_raise);
	KTEST_EXPECT_EQ(test, raised, 0);
	KTEST_EXPECT_FALSE(test, nmi_cpu_backtrace(nullptr));

	nmi_trigger_cpumask_backtrace(&mask, 0, count_raise);
	KTEST_EXPECT_EQ(test, raised, 0);
	/* The request is over: nothing is owed any more. */
	KTEST_EXPECT_FALSE(test, nmi_cpu_backtrace(nullptr));
}

const struct ktest_case traps_cases[] = {
	KTEST_CASE(faults_return_their_fixup_values),
	KTEST_CASE(msr_faults_are_fixed_up),
	KTEST_CASE(nofault_reads_refuse_bad_addresses),
	KTEST_CASE(processor_tables_are_loaded),
	KTEST_CASE(stacks_are_classified),
	KTEST_CASE(unwinder_reaches_the_start_routine),
	KTEST_CASE(symbols_print_with_offset_and_size),
	KTEST_CASE(nmi_handlers_register_once),
	KTEST_CASE(die_notifiers_register_once),
	KTEST_CASE(gs_loads_keep_the_kernel_base),
	KTEST_CASE(stack_walks_save_return_addresses),
	KTEST_CASE(taint_options_parse_and_print),
	KTEST_CASE(nmi_backtrace_of_this_cpu_needs_no_nmi),
	{},
};

} // namespace

KTEST_SUITE(traps, traps_cases);
