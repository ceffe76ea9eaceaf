/* Matching the boot processor against tables of processor identities. */
#include <asm/cpu_device_id.h>
#include <asm/processor.h>

const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	const struct x86_cpu_id *m;

	for (m = match; m->vendor | m->family | m->model | m->feature | m->steppings; m++) {
		if (m->vendor != X86_VENDOR_ANY && c->x86_vendor != m->vendor)
			continue;
		if (m->family != X86_FAMILY_ANY && c->x86 != m->family)
			continue;
		if (m->model != X86_MODEL_ANY && c->x86_model != m->model)
			continue;
		if (m->steppings != X86_STEPPING_ANY &&
		    (c->x86_stepping > 15 || !(m->steppings & (1u << c->x86_stepping))))
			continue;
		if (m->feature != X86_FEATURE_ANY && !cpu_has(c, m->feature))
			continue;
		return m;
	}
	return nullptr;
}

bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	const struct x86_cpu_desc *m;

	for (m = table; m->x86_family | m->x86_model; m++) {
		if (c->x86_vendor != m->x86_vendor || c->x86 != m->x86_family || c->x86_model != m->x86_model ||
		    c->x86_stepping != m->x86_stepping)
			continue;
		return c->microcode >= m->x86_microcode_rev;
	}
	return false;
}
