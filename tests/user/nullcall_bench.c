/*
 * A timed loop of one system call, for the system-call benchmark: the
 * kernel leaves the count and the number in the first words of the result
 * page and reads the counter ticks back from there.
 */
#include <vuser.h>

struct nullcall_args {
	u64 n;
	u64 nr;
	u64 ticks;
};

static inline u64 rdtsc(void)
{
	u32 lo, hi;

	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi));
	return (u64)hi << 32 | lo;
}

int main(void)
{
	volatile struct nullcall_args *args = (volatile struct nullcall_args *)VUSER_RESULT_ADDR;
	u64 n = args->n, nr = args->nr;
	u64 start = rdtsc();

	for (u64 i = 0; i < n; i++)
		(void)vsyscall0(nr);
	args->ticks = rdtsc() - start;
	return 0;
}
