/*
 * The generator in the running kernel: it becomes seeded, copies to user
 * memory end exactly at a fault and early at a pending signal, and a CPU
 * that comes back online serves nothing made before it went down.
 */
#include "random_internal.h"

#include <asm/thread_info.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/preempt.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/uio.h>

namespace {

void becomes_seeded(struct ktest *test)
{
	KTEST_ASSERT_EQ(test, wait_for_random_bytes(), 0);
	KTEST_EXPECT_TRUE(test, rng_is_initialized());
	KTEST_EXPECT_EQ(test, READ_ONCE(input_pool.init_bits), (unsigned int)POOL_BITS);
	KTEST_EXPECT_EQ(test, READ_ONCE(crng_init), CRNG_READY);
	/* The static key is switched from process context, a moment later. */
	for (int i = 0; i < 100 && !static_key_enabled(&crng_is_ready); i++)
		msleep(10);
	KTEST_EXPECT_TRUE(test, static_key_enabled(&crng_is_ready));
	/* Seeded, a wait returns at once. */
	KTEST_EXPECT_EQ(test, wait_for_random_bytes(), 0);
}

/* Two mapped user pages with nothing after them. */
constexpr unsigned long user_base = 0x10000000UL;
constexpr unsigned long user_end = user_base + 2 * PAGE_SIZE;

ssize_t read_user(unsigned long uaddr, size_t len)
{
	struct iovec iov;
	struct iov_iter iter;
	int ret = import_single_range(ITER_DEST, (void __user *)uaddr, len, &iov, &iter);

	return ret ? ret : get_random_bytes_user(&iter);
}

void user_copies_stop_at_the_fault(struct ktest *test)
{
	static struct ktest_user_space us;

	if (!ktest_user_space_init(&us)) {
		ktest_user_space_destroy(&us);
		KTEST_FAIL(test, "no memory for the user space");
		return;
	}
	u8 *first = (u8 *)ktest_user_map_page(&us, user_base, true, false);
	u8 *second = (u8 *)ktest_user_map_page(&us, user_base + PAGE_SIZE, true, false);
	if (!first || !second) {
		ktest_user_space_destroy(&us);
		KTEST_FAIL(test, "cannot map the user pages");
		return;
	}

	static const struct {
		unsigned long start;
		size_t len;
		ssize_t want;
	} cases[] = {
		{ user_base, 0, 0 },
		{ user_end, 64, -EFAULT },
		{ user_end - 10, 32, 10 },
		{ user_end - 10, 33, 10 },
		{ user_base, 1 << 20, 2 * PAGE_SIZE },
		{ user_base + 1, 1 << 20, 2 * PAGE_SIZE - 1 },
	};
	ssize_t got[ARRAY_SIZE(cases)];
	ssize_t with_signal;

	preempt_disable();
	ktest_user_space_load(&us);
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		got[i] = read_user(cases[i].start, cases[i].len);
	/* A pending signal ends a long read at the first page boundary. */
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	with_signal = read_user(user_base, 1 << 20);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	ktest_user_space_unload();
	preempt_enable();

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		if (got[i] != cases[i].want)
			KTEST_FAIL(test, "%zu bytes at %#lx: %zd, want %zd", cases[i].len, cases[i].start, got[i],
				   cases[i].want);
	KTEST_EXPECT_EQ(test, with_signal, (ssize_t)PAGE_SIZE);

	int zeros = 0;
	for (size_t i = 0; i < PAGE_SIZE; i++)
		zeros += second[i] == 0;
	KTEST_EXPECT_LT(test, zeros, 64);
	ktest_user_space_destroy(&us);
}

void draw_u32(void *info)
{
	*(u32 *)info = get_random_u32();
}

/* A CPU that went down and came back starts from empty batches and a stale key. */
void a_returning_cpu_serves_fresh_batches(struct ktest *test)
{
	unsigned int cpu = cpumask_next(0, cpu_online_mask);
	u32 v;

	if (cpu >= nr_cpu_ids) {
		KTEST_SKIP(test, "needs a second CPU");
	}
	KTEST_ASSERT_EQ(test, wait_for_random_bytes(), 0);
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, draw_u32, &v, 1), 0);
	KTEST_EXPECT_LT(test, per_cpu_ptr(&batched_entropy_u32, cpu)->position, 24u);
	KTEST_EXPECT_NE(test, per_cpu_ptr(&crngs, cpu)->generation, ULONG_MAX);

	KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
	KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
	KTEST_EXPECT_EQ(test, per_cpu_ptr(&batched_entropy_u32, cpu)->position, UINT_MAX);
	KTEST_EXPECT_EQ(test, per_cpu_ptr(&crngs, cpu)->generation, ULONG_MAX);
	KTEST_EXPECT_EQ(test, per_cpu_ptr(&irq_randomness, cpu)->count & MIX_INFLIGHT, 0u);

	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, draw_u32, &v, 1), 0);
	KTEST_EXPECT_EQ(test, per_cpu_ptr(&batched_entropy_u32, cpu)->position, 1u);
	KTEST_EXPECT_EQ(test, per_cpu_ptr(&crngs, cpu)->generation, READ_ONCE(base_crng.generation));
}

} // namespace

static struct ktest_case random_cases[] = {
	KTEST_CASE(becomes_seeded),
	KTEST_CASE(user_copies_stop_at_the_fault),
	KTEST_CASE(a_returning_cpu_serves_fresh_batches),
	{},
};

KTEST_SUITE(random, random_cases);
