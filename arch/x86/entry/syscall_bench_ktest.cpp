/*
 * The cost of a null system call (getppid) beside the bare SYSCALL/SYSRET
 * pair, in one boot: a user program times a loop of each. The bare pair
 * comes from an entry that only returns, installed in LSTAR of this CPU for
 * the measurement and passing every other number on to the real entry.
 */
#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <vatok/ktest.h>
#include <vatok/ktest_bench.h>
#include <vatok/ktest_user.h>
#include <vatok/cpumask.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/string.h>

extern "C" void entry_SYSCALL_64(void);
extern "C" void syscall_bench_bare_entry(void);

/* A number past the table: the bare entry answers it, the real one never sees it. */
#define BARE_NR 0x3ff
#define GETPPID_NR 110

asm(".pushsection .text, \"ax\"\n"
    ".globl syscall_bench_bare_entry\n"
    "syscall_bench_bare_entry:\n"
    "	cmpq $" __stringify(BARE_NR) ", %rax\n"
    "	jne entry_SYSCALL_64\n"
    "	sysretq\n"
    ".popsection\n");

struct nullcall_args {
	u64 n;
	u64 nr;
	u64 ticks;
};

namespace {

struct bench_space {
	struct ktest_user_space us;
	struct nullcall_args *args;
	bool ready;
};

bench_space bs;

bool load_program(const u8 *start, const u8 *end)
{
	size_t size = (size_t)(end - start);

	if (size > KTEST_USER_IMAGE_PAGES * PAGE_SIZE || !ktest_user_space_init(&bs.us))
		return false;
	for (unsigned long i = 0; i * PAGE_SIZE < size; i++) {
		u8 *p = (u8 *)ktest_user_map_page(&bs.us, KTEST_USER_LOAD_ADDR + i * PAGE_SIZE, true, true);
		if (!p)
			return false;
		memcpy(p, start + i * PAGE_SIZE, min((size_t)PAGE_SIZE, size - i * PAGE_SIZE));
	}
	for (unsigned long i = 1; i <= KTEST_USER_STACK_PAGES; i++)
		if (!ktest_user_map_page(&bs.us, KTEST_USER_STACK_TOP - i * PAGE_SIZE, true, false))
			return false;
	bs.args = (struct nullcall_args *)ktest_user_map_page(&bs.us, KTEST_USER_RESULT_ADDR, true, false);
	return bs.args != nullptr;
}

/* Counter ticks of n calls of nr in user mode, or 0 when the program did not finish. */
u64 timed_calls(unsigned long n, u64 nr)
{
	bs.args->n = n;
	bs.args->nr = nr;
	bs.args->ticks = 0;
	if (ktest_user_run(&bs.us, KTEST_USER_LOAD_ADDR, KTEST_USER_STACK_TOP) != 0)
		return 0;
	return bs.args->ticks;
}

void install_bare_entry(void *on)
{
	wrmsrl(MSR_LSTAR, on ? (unsigned long)syscall_bench_bare_entry : (unsigned long)entry_SYSCALL_64);
}

} // namespace

/* Outside the anonymous namespace: the program's symbols are global. */
static void null_system_call(struct ktest *test)
{
	extern const u8 prog_start[] asm("ktest_user_prog_nullcall_bench_start");
	extern const u8 prog_end[] asm("ktest_user_prog_nullcall_bench_end");

	if (!load_program(prog_start, prog_end)) {
		ktest_user_space_destroy(&bs.us);
		KTEST_FAIL(test, "cannot load the benchmark program");
		return;
	}
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("syscall-bench", "getppid", 1000, 1,
						   [](unsigned long n) { return timed_calls(n, GETPPID_NR); }));

	/*
	 * The program's thread is made on the CPU of its caller: bind this
	 * thread to one CPU, and only that CPU's LSTAR changes.
	 */
	static cpumask_t saved, one;
	cpumask_copy(&saved, &current->cpus_mask);
	int cpu = raw_smp_processor_id();
	cpumask_clear(&one);
	cpumask_set_cpu((unsigned int)cpu, &one);
	KTEST_ASSERT_EQ(test, set_cpus_allowed_ptr(current, &one), 0);
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, install_bare_entry, (void *)1, 1), 0);
	bool ok = ktest_bench_figure("syscall-bench", "bare syscall/sysret pair", 1000, 1,
				     [](unsigned long n) { return timed_calls(n, BARE_NR); });
	(void)smp_call_function_single(cpu, install_bare_entry, nullptr, 1);
	(void)set_cpus_allowed_ptr(current, &saved);
	KTEST_EXPECT_TRUE(test, ok);
	ktest_user_space_destroy(&bs.us);
}

static struct ktest_case syscall_bench_cases[] = {
	KTEST_CASE(null_system_call),
	{},
};

KTEST_SUITE(syscall_bench, syscall_bench_cases);
