/*
 * The getrandom system call: random bytes for user space from the kernel's
 * generator, waiting for it to be seeded unless the caller asked not to
 * wait or accepts insecure bytes.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/random.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

#define GRND_NONBLOCK 0x0001
#define GRND_RANDOM 0x0002
#define GRND_INSECURE 0x0004

/* The largest single transfer: INT_MAX rounded down to a page. */
#define MAX_RW_COUNT (0x7fffffffUL & ~0xfffUL)

/* The generator's readiness; its core replaces these. */
__weak bool rng_is_initialized(void)
{
	return true;
}

__weak int wait_for_random_bytes(void)
{
	return 0;
}

/* Bytes copied, or -EFAULT when not even the first block could be copied. */
static long get_random_bytes_user(char __user *ubuf, size_t len)
{
	u8 block[64];
	size_t done = 0;

	while (done < len) {
		size_t n = min(len - done, sizeof(block));

		get_random_bytes(block, n);
		size_t left = copy_to_user(ubuf + done, block, n);
		done += n - left;
		if (left)
			break;
	}
	memzero_explicit(block, sizeof(block));
	return done || !len ? (long)done : -EFAULT;
}

SYSCALL_DEFINE3(getrandom, char __user *, ubuf, size_t, len, unsigned int, flags)
{
	if (flags & ~(unsigned int)(GRND_NONBLOCK | GRND_RANDOM | GRND_INSECURE))
		return -EINVAL;
	/* Blocking for the input pool and never blocking contradict each other. */
	if ((flags & (GRND_INSECURE | GRND_RANDOM)) == (GRND_INSECURE | GRND_RANDOM))
		return -EINVAL;

	if (!rng_is_initialized() && !(flags & GRND_INSECURE)) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		int ret = wait_for_random_bytes();
		if (ret)
			return ret;
	}

	len = min(len, (size_t)MAX_RW_COUNT);
	if (!access_ok(ubuf, len))
		return -EFAULT;
	return get_random_bytes_user(ubuf, len);
}
