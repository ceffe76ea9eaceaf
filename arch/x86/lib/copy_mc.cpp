/*
 * The machine-check-safe copies' choice of variant. The careful variant
 * (copy_mc_fragile) is off until machine-check recovery or a platform quirk
 * asks for it; until then the string move serves where the processor's
 * REP MOVSB is fast, and a plain copy elsewhere.
 */
#include <asm/copy_mc.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smap.h>
#include <vatok/jump_label.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

static DEFINE_STATIC_KEY_FALSE(copy_mc_fragile_key);

void enable_copy_mc_fragile(void)
{
	static_branch_inc(&copy_mc_fragile_key);
}

/*
 * After a store fault in the word loop: copy byte by byte and report the
 * bytes not copied, counting the one that failed.
 */
extern "C" unsigned long copy_mc_fragile_handle_tail(char *to, const char *from, unsigned len)
{
	for (; len; --len, to++, from++) {
		if (copy_mc_fragile(to, from, 1))
			break;
	}
	return len;
}

unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned len)
{
	if (static_branch_unlikely(&copy_mc_fragile_key))
		return copy_mc_fragile(dst, src, len);
	if (boot_cpu_has(X86_FEATURE_ERMS))
		return copy_mc_enhanced_fast_string(dst, src, len);
	memcpy(dst, src, len);
	return 0;
}

unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned len)
{
	unsigned long ret;
	if (static_branch_unlikely(&copy_mc_fragile_key)) {
		stac();
		ret = copy_mc_fragile((void *)dst, src, len);
		clac();
		return ret;
	}
	if (boot_cpu_has(X86_FEATURE_ERMS)) {
		stac();
		ret = copy_mc_enhanced_fast_string((void *)dst, src, len);
		clac();
		return ret;
	}
	return copy_user_generic((void *)dst, src, len);
}
