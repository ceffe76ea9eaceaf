/*
 * Hypervisor detection: once during boot, every guest platform rates how
 * sure it is that the kernel runs on its hypervisor; the most confident
 * one (the earlier on a tie) wins and installs its hooks.
 */
#include <asm/hypervisor.h>
#include <vatok/init.h>
#include <vatok/printk.h>

/* The candidates in their order of precedence; platforms not built here have no entry. */
static const struct hypervisor_x86 *const hypervisors[] = {
	&x86_hyper_kvm,
};

enum x86_hypervisor_type x86_hyper_type;
static bool nopv __initdata;

static int __init parse_nopv(char *arg)
{
	nopv = true;
	return 0;
}
early_param("nopv", parse_nopv);

static const struct hypervisor_x86 *__init detect_hypervisor_vendor(void)
{
	const struct hypervisor_x86 *h = nullptr;
	u32 pri, max_pri = 0;

	for (const struct hypervisor_x86 *p : hypervisors) {
		if (nopv && !p->ignore_nopv)
			continue;
		pri = p->detect();
		if (pri > max_pri) {
			max_pri = pri;
			h = p;
		}
	}

	if (h)
		pr_info("Hypervisor detected: %s\n", h->name);
	return h;
}

/* Copies the non-empty hooks of src over those of dst, pointer by pointer. */
template <typename T>
static void __init copy_array(const T *src, T *dst)
{
	const void *const *from = (const void *const *)src;
	void **to = (void **)dst;

	for (size_t i = 0; i < sizeof(T) / sizeof(void *); i++) {
		if (from[i])
			to[i] = (void *)from[i];
	}
}

void __init init_hypervisor_platform(void)
{
	const struct hypervisor_x86 *h = detect_hypervisor_vendor();

	if (!h)
		return;

	copy_array(&h->init, &x86_init.hyper);
	copy_array(&h->runtime, &x86_platform.hyper);

	x86_hyper_type = h->type;
	x86_init.hyper.init_platform();
}
