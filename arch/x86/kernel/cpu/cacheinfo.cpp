/*
 * Cache information: the cache summary of a processor record and its
 * last-level-cache ID, from the deterministic cache leaves (CPUID 4, or
 * 0x8000001d on AMD with topology extensions), the legacy descriptor bytes
 * of CPUID 2, and the AMD extended leaves 0x80000005/6.
 */
#include <asm/processor.h>
#include <vatok/log2.h>
#include <vatok/errno.h>
#include <vatok/percpu.h>

enum _cache_type {
	CTYPE_NULL = 0,
	CTYPE_DATA = 1,
	CTYPE_INST = 2,
	CTYPE_UNIFIED = 3,
};

#define LVL_1_INST 1
#define LVL_1_DATA 2
#define LVL_2 3
#define LVL_3 4
#define LVL_TRACE 5

struct _cache_table {
	unsigned char descriptor;
	char cache_type;
	short size;
};

static const struct _cache_table cache_table[] = {
	{ 0x06, LVL_1_INST, 8 },     { 0x08, LVL_1_INST, 16 },    { 0x09, LVL_1_INST, 32 },
	{ 0x0a, LVL_1_DATA, 8 },     { 0x0c, LVL_1_DATA, 16 },    { 0x0d, LVL_1_DATA, 16 },
	{ 0x0e, LVL_1_DATA, 24 },    { 0x21, LVL_2, 256 },        { 0x22, LVL_3, 512 },
	{ 0x23, LVL_3, 1024 },       { 0x25, LVL_3, 2048 },       { 0x29, LVL_3, 4096 },
	{ 0x2c, LVL_1_DATA, 32 },    { 0x30, LVL_1_INST, 32 },    { 0x39, LVL_2, 128 },
	{ 0x3a, LVL_2, 192 },        { 0x3b, LVL_2, 128 },        { 0x3c, LVL_2, 256 },
	{ 0x3d, LVL_2, 384 },        { 0x3e, LVL_2, 512 },        { 0x3f, LVL_2, 256 },
	{ 0x41, LVL_2, 128 },        { 0x42, LVL_2, 256 },        { 0x43, LVL_2, 512 },
	{ 0x44, LVL_2, 1024 },       { 0x45, LVL_2, 2048 },       { 0x46, LVL_3, 4096 },
	{ 0x47, LVL_3, 8192 },       { 0x48, LVL_2, 3072 },       { 0x49, LVL_3, 4096 },
	{ 0x4a, LVL_3, 6144 },       { 0x4b, LVL_3, 8192 },       { 0x4c, LVL_3, 12288 },
	{ 0x4d, LVL_3, 16384 },      { 0x4e, LVL_2, 6144 },       { 0x60, LVL_1_DATA, 16 },
	{ 0x66, LVL_1_DATA, 8 },     { 0x67, LVL_1_DATA, 16 },    { 0x68, LVL_1_DATA, 32 },
	{ 0x70, LVL_TRACE, 12 },     { 0x71, LVL_TRACE, 16 },     { 0x72, LVL_TRACE, 32 },
	{ 0x73, LVL_TRACE, 64 },     { 0x78, LVL_2, 1024 },       { 0x79, LVL_2, 128 },
	{ 0x7a, LVL_2, 256 },        { 0x7b, LVL_2, 512 },        { 0x7c, LVL_2, 1024 },
	{ 0x7d, LVL_2, 2048 },       { 0x7f, LVL_2, 512 },        { 0x80, LVL_2, 512 },
	{ 0x82, LVL_2, 256 },        { 0x83, LVL_2, 512 },        { 0x84, LVL_2, 1024 },
	{ 0x85, LVL_2, 2048 },       { 0x86, LVL_2, 512 },        { 0x87, LVL_2, 1024 },
	{ 0xd0, LVL_3, 512 },        { 0xd1, LVL_3, 1024 },       { 0xd2, LVL_3, 2048 },
	{ 0xd6, LVL_3, 1024 },       { 0xd7, LVL_3, 2048 },       { 0xd8, LVL_3, 4096 },
	{ 0xdc, LVL_3, 2048 },       { 0xdd, LVL_3, 4096 },       { 0xde, LVL_3, 8192 },
	{ 0xe2, LVL_3, 2048 },       { 0xe3, LVL_3, 4096 },       { 0xe4, LVL_3, 8192 },
	{ 0xea, LVL_3, 12288 },      { 0xeb, LVL_3, 18432 },      { 0xec, LVL_3, 24576 },
	{ 0x00, 0, 0 },
};
static_assert(sizeof(cache_table) / sizeof(cache_table[0]) == 73, "72 rows and the end row");

/* One cache leaf as read from the processor. */
struct _cpuid4_info_regs {
	u32 eax;
	u32 ebx;
	u32 ecx;
	unsigned int id;
	unsigned long size;
};

static inline unsigned int leaf_type(u32 eax) { return eax & 0x1f; }
static inline unsigned int leaf_level(u32 eax) { return (eax >> 5) & 0x7; }
static inline unsigned int leaf_threads_sharing(u32 eax) { return (eax >> 14) & 0xfff; }

static const unsigned short assocs[16] = {
	[1] = 1, [2] = 2, [4] = 4, [6] = 8, [8] = 16, [0xa] = 32, [0xb] = 48, [0xc] = 64, [0xd] = 96,
	[0xe] = 128, [0xf] = 0xffff,
};
static const unsigned char levels[] = { 1, 1, 2, 3 };
static const unsigned char types[] = { 1, 2, 3, 3 };

DEFINE_PER_CPU(u16, cpu_llc_id) = 0xffff;
DEFINE_PER_CPU(u16, cpu_l2c_id) = 0xffff;

unsigned short num_cache_leaves;

u16 get_llc_id(unsigned int cpu)
{
	return per_cpu(cpu_llc_id, cpu);
}

/* The deterministic cache leaf emulated from AMD's extended leaves. */
static void amd_cpuid4(int index, u32 *eax, u32 *ebx, u32 *ecx)
{
	unsigned int dummy, line_size, lines_per_tag, assoc, size_in_kb;
	u32 l1d, l1i, l2, l3, l1;

	*eax = *ebx = *ecx = 0;
	cpuid(0x80000005, &dummy, &dummy, &l1d, &l1i);
	cpuid(0x80000006, &dummy, &dummy, &l2, &l3);

	switch (index) {
	case 0:
	case 1:
		l1 = index == 0 ? l1d : l1i;
		if (!l1)
			return;
		line_size = l1 & 0xff;
		lines_per_tag = (l1 >> 8) & 0xff;
		/* The whole byte indexes the table; values beyond it count as no associativity. */
		assoc = ((l1 >> 16) & 0xff) < 16 ? assocs[(l1 >> 16) & 0xff] : 0;
		size_in_kb = l1 >> 24;
		break;
	case 2:
		if (!l2)
			return;
		line_size = l2 & 0xff;
		lines_per_tag = (l2 >> 8) & 0xf;
		assoc = assocs[(l2 >> 12) & 0xf];
		size_in_kb = boot_cpu_data.x86_cache_size;
		break;
	case 3:
		if (!l3)
			return;
		line_size = l3 & 0xff;
		lines_per_tag = (l3 >> 8) & 0xf;
		assoc = assocs[(l3 >> 12) & 0xf];
		size_in_kb = (l3 >> 18) * 512;
		if (boot_cpu_has(X86_FEATURE_AMD_DCM)) {
			size_in_kb = size_in_kb >> 1;
			assoc = assoc >> 1;
		}
		break;
	default:
		return;
	}
	if (!line_size || !assoc)
		return;

	*eax = 1u << 8 | types[index] | levels[index] << 5 |
	       (u32)((boot_cpu_data.x86_max_cores ? boot_cpu_data.x86_max_cores : 1) - 1) << 26;
	if (assoc == 0xffff)
		*eax |= 1u << 9;
	*ebx = ((line_size - 1) & 0xfff) | ((lines_per_tag - 1) & 0x3ff) << 12 | ((assoc - 1) & 0x3ff) << 22;
	*ecx = (size_in_kb * 1024) / line_size / ((((*ebx >> 22) & 0x3ff)) + 1) - 1;
}

static int cpuid4_cache_lookup_regs(int index, struct _cpuid4_info_regs *leaf)
{
	u32 eax, ebx, ecx, edx;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD) {
		if (boot_cpu_has(X86_FEATURE_TOPOEXT))
			cpuid_count(0x8000001d, index, &eax, &ebx, &ecx, &edx);
		else
			amd_cpuid4(index, &eax, &ebx, &ecx);
	} else if (boot_cpu_data.x86_vendor == X86_VENDOR_HYGON) {
		cpuid_count(0x8000001d, index, &eax, &ebx, &ecx, &edx);
	} else {
		cpuid_count(4, index, &eax, &ebx, &ecx, &edx);
	}

	if (leaf_type(eax) == CTYPE_NULL)
		return -EIO;

	leaf->eax = eax;
	leaf->ebx = ebx;
	leaf->ecx = ecx;
	leaf->size = (unsigned long)(ecx + 1) * ((ebx & 0xfff) + 1) * (((ebx >> 12) & 0x3ff) + 1) *
		     (((ebx >> 22) & 0x3ff) + 1);
	return 0;
}

static int find_num_cache_leaves(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx, op;
	int i = -1;

	op = (c->x86_vendor == X86_VENDOR_AMD || c->x86_vendor == X86_VENDOR_HYGON) ? 0x8000001d : 4;
	do {
		++i;
		cpuid_count(op, i, &eax, &ebx, &ecx, &edx);
	} while (leaf_type(eax) != CTYPE_NULL && i < 64);
	return i;
}

void init_amd_cacheinfo(struct cpuinfo_x86 *c)
{
	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		num_cache_leaves = (unsigned short)find_num_cache_leaves(c);
	} else if (c->extended_cpuid_level >= 0x80000006) {
		if (cpuid_edx(0x80000006) & 0xf000)
			num_cache_leaves = 4;
		else
			num_cache_leaves = 3;
	}
}

void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, int cpu)
{
	/* No L3 cache. */
	if (!cpuid_edx(0x80000006))
		return;

	if (c->x86 < 0x17) {
		per_cpu(cpu_llc_id, cpu) = c->cpu_die_id;
	} else if (c->x86 == 0x17 && c->x86_model <= 0x1f) {
		/* The core complex is APIC ID bit 3 and up. */
		per_cpu(cpu_llc_id, cpu) = c->apicid >> 3;
	} else {
		u32 eax, ebx, ecx, edx, num_sharing_cache = 0;
		u32 llc_index = (u32)find_num_cache_leaves(c) - 1;

		cpuid_count(0x8000001d, llc_index, &eax, &ebx, &ecx, &edx);
		if (eax)
			num_sharing_cache = ((eax >> 14) & 0xfff) + 1;
		if (num_sharing_cache)
			per_cpu(cpu_llc_id, cpu) = c->apicid >> (unsigned int)order_base_2(num_sharing_cache);
	}
}

void init_rizaz_cacheinfo(struct cpuinfo_x86 *c)
{
	unsigned int trace __attribute__((unused)) = 0, l1i = 0, l1d = 0, l2 = 0, l3 = 0;
	unsigned int new_l1d = 0, new_l1i = 0, new_l2 = 0, new_l3 = 0;
	unsigned int l2_id = 0, l3_id = 0, num_threads_sharing, index_msb;
	unsigned int cpu = c->cpu_index;

	if (c->cpuid_level > 3) {
		static bool is_initialized;

		if (!is_initialized) {
			num_cache_leaves = (unsigned short)find_num_cache_leaves(c);
			is_initialized = true;
		}

		for (unsigned int i = 0; i < num_cache_leaves; i++) {
			struct _cpuid4_info_regs this_leaf = {};

			if (cpuid4_cache_lookup_regs((int)i, &this_leaf))
				continue;

			switch (leaf_level(this_leaf.eax)) {
			case 1:
				if (leaf_type(this_leaf.eax) == CTYPE_DATA)
					new_l1d = (unsigned int)(this_leaf.size / 1024);
				else if (leaf_type(this_leaf.eax) == CTYPE_INST)
					new_l1i = (unsigned int)(this_leaf.size / 1024);
				break;
			case 2:
				new_l2 = (unsigned int)(this_leaf.size / 1024);
				num_threads_sharing = 1 + leaf_threads_sharing(this_leaf.eax);
				index_msb = (unsigned int)order_base_2(num_threads_sharing);
				l2_id = c->apicid & ~((1u << index_msb) - 1);
				break;
			case 3:
				new_l3 = (unsigned int)(this_leaf.size / 1024);
				num_threads_sharing = 1 + leaf_threads_sharing(this_leaf.eax);
				index_msb = (unsigned int)order_base_2(num_threads_sharing);
				l3_id = c->apicid & ~((1u << index_msb) - 1);
				break;
			default:
				break;
			}
		}
	}

	/* The legacy descriptors, for the trace cache or when the deterministic leaf is missing. */
	if ((num_cache_leaves == 0 || c->x86 == 15) && c->cpuid_level > 1) {
		unsigned int regs[4];
		unsigned char *dp = (unsigned char *)regs;
		int only_trace = 0;
		int n = (int)(cpuid_eax(2) & 0xff);

		if (num_cache_leaves != 0 && c->x86 == 15)
			only_trace = 1;

		for (int i = 0; i < n; i++) {
			cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);

			for (int j = 0; j < 4; j++)
				if (regs[j] & (1u << 31))
					regs[j] = 0;

			for (int j = 1; j < 16; j++) {
				unsigned char des = dp[j];
				unsigned char k = 0;

				while (cache_table[k].descriptor != 0) {
					if (cache_table[k].descriptor == des) {
						if (only_trace && cache_table[k].cache_type != LVL_TRACE)
							break;
						switch (cache_table[k].cache_type) {
						case LVL_1_INST:
							l1i += cache_table[k].size;
							break;
						case LVL_1_DATA:
							l1d += cache_table[k].size;
							break;
						case LVL_2:
							l2 += cache_table[k].size;
							break;
						case LVL_3:
							l3 += cache_table[k].size;
							break;
						case LVL_TRACE:
							trace += cache_table[k].size;
							break;
						}
						break;
					}
					k++;
				}
			}
		}
	}

	if (new_l1d)
		l1d = new_l1d;
	if (new_l1i)
		l1i = new_l1i;
	if (new_l2) {
		l2 = new_l2;
		per_cpu(cpu_llc_id, cpu) = (u16)l2_id;
		per_cpu(cpu_l2c_id, cpu) = (u16)l2_id;
	}
	if (new_l3) {
		l3 = new_l3;
		per_cpu(cpu_llc_id, cpu) = (u16)l3_id;
	}

	/* Without a cache ID the package is the sharing unit. */
	if (per_cpu(cpu_llc_id, cpu) == 0xffff)
		per_cpu(cpu_llc_id, cpu) = c->phys_proc_id;

	c->x86_cache_size = l3 ? l3 : (l2 ? l2 : (l1i + l1d));

	if (!l2)
		cpu_detect_cache_sizes(c);
}
