/*
 * The kernel's log ring and its size. A static ring in the image takes
 * messages from the first instruction; once boot memory can be allocated,
 * start-up may switch to a larger ring, sized by "log_buf_len=" or by the
 * number of possible processors, copying every record stored so far. The
 * switch happens once; the static ring stays in the image for crash tools.
 */
#include <vatok/cmdline.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/string.h>

#include "internal.h"

#define LOG_BUF_SHIFT 18 /* 256 KiB of text in the static ring */
#define PRB_AVGBITS 5    /* one descriptor per 32 bytes of text */
#define LOG_CPU_MAX_BUF_SHIFT 12
#define __LOG_BUF_LEN (1U << LOG_BUF_SHIFT)
#define LOG_BUF_LEN_MAX ((u32)1 << 31)
#define __LOG_CPU_MAX_BUF_LEN (1 << LOG_CPU_MAX_BUF_SHIFT)

static char __log_buf[__LOG_BUF_LEN] __aligned(8);

_DEFINE_PRINTKRB(printk_rb_static, LOG_BUF_SHIFT - PRB_AVGBITS, PRB_AVGBITS, &__log_buf[0]);

static struct printk_ringbuffer printk_rb_dynamic;

struct printk_ringbuffer *prb = &printk_rb_static;
char *log_buf = __log_buf;
u32 log_buf_len = __LOG_BUF_LEN;

/* A requested larger size, 0 when none (start-up only). */
static unsigned long new_log_buf_len __initdata;

/* Processor counts, from the hot-plug core once it exists. */
extern struct cpumask __cpu_possible_mask __weak;
extern unsigned int nr_cpu_ids __weak;

void printk_mark_percpu_data_ready(void);

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}

/* Request a size: at most 2 GiB, rounded up to a power of two, and only ever larger. */
static void __init log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = (u64)LOG_BUF_LEN_MAX;
		pr_err("printk: log_buf over 2G is not supported.\n");
	}

	if (size)
		size = roundup_pow_of_two(size);
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
}

int __init log_buf_len_setup(char *str)
{
	u64 size;

	if (!str)
		return -EINVAL;

	size = memparse(str, &str);
	log_buf_len_update(size);
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

/* Counted here: the mask helpers would pull the allocating bitmap code into every image. */
static unsigned int __init printk_possible_cpus(void)
{
	unsigned int count = 0;

	if (!&__cpu_possible_mask || !&nr_cpu_ids)
		return 1;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (__cpu_possible_mask.bits[cpu / BITS_PER_LONG] & (1UL << (cpu % BITS_PER_LONG)))
			count++;
	return count ? count : 1;
}

/* With many processors, room for each one's burst of messages. */
static void __init log_buf_add_cpu(void)
{
	unsigned int cpu_extra;
	unsigned int possible = printk_possible_cpus();

	if (possible <= 1)
		return;

	cpu_extra = (possible - 1) * __LOG_CPU_MAX_BUF_LEN;

	/* Only when the extra space exceeds half the static ring. */
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;

	pr_info("printk: log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("printk: log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("printk: log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);

	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

/* Copy one record into the ring rb; returns the text space it took there (0 if refused). */
static unsigned int __init add_to_rb(struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_reserved_entry e;
	struct printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;

	if (r->info->text_len)
		memcpy(dest_r.text_buf, r->text_buf, r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));

	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

static char setup_text_buf[PRINTKRB_RECORD_MAX] __initdata;

void __init setup_log_buf(int early)
{
	struct printk_info *new_infos;
	unsigned int new_descs_count;
	struct prb_desc *new_descs;
	struct printk_info info;
	struct printk_record r;
	unsigned int text_size;
	size_t new_descs_size;
	size_t new_infos_size;
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	/* The per-CPU areas exist from the second call on. */
	if (!early)
		printk_mark_percpu_data_ready();

	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();

	if (!new_log_buf_len)
		return;

	new_descs_count = (unsigned int)(new_log_buf_len >> PRB_AVGBITS);
	if (new_descs_count == 0) {
		pr_err("printk: new_log_buf_len: %lu too small\n", new_log_buf_len);
		return;
	}

	new_log_buf = (char *)memblock_alloc(new_log_buf_len, 8);
	if (unlikely(!new_log_buf)) {
		pr_err("printk: log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		return;
	}

	new_descs_size = new_descs_count * sizeof(struct prb_desc);
	new_descs = (struct prb_desc *)memblock_alloc(new_descs_size, 8);
	if (unlikely(!new_descs)) {
		pr_err("printk: log_buf_len: %zu desc bytes not available\n", new_descs_size);
		goto err_free_log_buf;
	}

	new_infos_size = new_descs_count * sizeof(struct printk_info);
	new_infos = (struct printk_info *)memblock_alloc(new_infos_size, 8);
	if (unlikely(!new_infos)) {
		pr_err("printk: log_buf_len: %zu info bytes not available\n", new_infos_size);
		goto err_free_descs;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));

	prb_init(&printk_rb_dynamic, new_log_buf, ilog2(new_log_buf_len), new_descs, ilog2(new_descs_count),
		 new_infos);

	flags = printk_irq_save();

	log_buf_len = (u32)new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;

	free = __LOG_BUF_LEN;
	prb_for_each_record(0, &printk_rb_static, seq, &r) {
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}

	prb = &printk_rb_dynamic;

	printk_irq_restore(flags);

	/* Writers in NMI context may have used the static ring until prb changed. */
	prb_for_each_record(seq, &printk_rb_static, seq, &r)
		add_to_rb(&printk_rb_dynamic, &r);

	if (seq != prb_next_seq(&printk_rb_static)) {
		pr_err("printk: dropped %llu messages\n",
		       (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));
	}

	pr_info("printk: log_buf_len: %u bytes\n", log_buf_len);
	pr_info("printk: early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
	return;

err_free_descs:
	memblock_free(new_descs, new_descs_size);
err_free_log_buf:
	memblock_free(new_log_buf, new_log_buf_len);
}
