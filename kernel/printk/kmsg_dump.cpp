/*
 * Log dumpers and the description of the log for crash-dump tools.
 *
 * Dumpers are called from the panic, oops, emergency-restart and shutdown
 * paths, in any context and possibly with the other processors stopped:
 * dumping takes no lock, the list is walked under RCU, and the iterators
 * read the lock-free ring directly.
 */
#include <vatok/kmsg_dump.h>
#include <vatok/list.h>
#include <vatok/moduleparam.h>
#include <vatok/errno.h>

#include "internal.h"

bool always_kmsg_dump;
__module_param_call("printk.", always_kmsg_dump, &param_ops_bool, &always_kmsg_dump, 0644, -1, 0);

static LIST_HEAD(dump_list);
static struct printk_lock dump_list_lock = PRINTK_LOCK_INIT;

/* RCU (weak: absent until built; then one processor without preemption needs no grace period). */
__weak void __rcu_read_lock(void);
__weak void __rcu_read_unlock(void);
__weak void synchronize_rcu(void);

/* The vmcore information note (weak: absent until the crash-dump support is built). */
__weak void vmcoreinfo_append_str(const char *fmt, ...);

static void dump_list_add_tail(struct list_head *entry)
{
	struct list_head *prev = dump_list.prev;

	entry->next = &dump_list;
	entry->prev = prev;
	/* Readers walking the list see the entry only once it is complete. */
	__atomic_store_n(&prev->next, entry, __ATOMIC_RELEASE);
	dump_list.prev = entry;
}

static void dump_list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	__atomic_store_n(&entry->prev->next, entry->next, __ATOMIC_RELEASE);
	/* entry->next stays valid for readers still standing on the entry. */
}

int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EBUSY;

	if (!dumper->dump)
		return -EINVAL;

	flags = printk_irq_save();
	printk_lock_acquire(&dump_list_lock);
	if (!dumper->registered) {
		dumper->registered = true;
		dump_list_add_tail(&dumper->list);
		err = 0;
	}
	printk_lock_release(&dump_list_lock);
	printk_irq_restore(flags);
	return err;
}

/* Waits until no dump uses the dumper any more. */
int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;

	flags = printk_irq_save();
	printk_lock_acquire(&dump_list_lock);
	if (dumper->registered) {
		dumper->registered = false;
		dump_list_del(&dumper->list);
		err = 0;
	}
	printk_lock_release(&dump_list_lock);
	printk_irq_restore(flags);

	if (synchronize_rcu)
		synchronize_rcu();
	return err;
}

const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

void kmsg_dump(enum kmsg_dump_reason reason)
{
	struct list_head *pos;

	if (__rcu_read_lock)
		__rcu_read_lock();
	for (pos = __atomic_load_n(&dump_list.next, __ATOMIC_ACQUIRE); pos != &dump_list;
	     pos = __atomic_load_n(&pos->next, __ATOMIC_ACQUIRE)) {
		struct kmsg_dumper *dumper = list_entry(pos, struct kmsg_dumper, list);
		enum kmsg_dump_reason max_reason = dumper->max_reason;

		/* Without a maximum of its own: panics and oopses, or everything when asked for. */
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;

		dumper->dump(dumper, reason);
	}
	if (__rcu_read_unlock)
		__rcu_read_unlock();
}

void kmsg_dump_rewind(struct kmsg_dump_iter *iter)
{
	iter->cur_seq = latched_seq_read_nolock(&clear_seq);
	iter->next_seq = prb_next_seq(prb);
}

bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	bool ret = false;
	size_t l = 0;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	prb_rec_init_rd(&r, &info, line, size > U32_MAX ? U32_MAX : (unsigned int)size);

	if (line) {
		if (!prb_read_valid(prb, iter->cur_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time);
	} else {
		/* Only the printed size. */
		if (!prb_read_valid_info(prb, iter->cur_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time);
	}

	iter->cur_seq = r.info->seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

/*
 * The first record from start_seq on that, with every record after it up
 * to max_seq, fits in size bytes of plain text.
 */
static u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	struct printk_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (info.seq >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}

	/* Never take off what was not counted (records may have appeared since). */
	if (seq < max_seq)
		max_seq = seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (len <= size || info.seq >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}
	return seq;
}

bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	bool time = printk_time;
	struct printk_info info;
	struct printk_record r;
	u64 seq, next_seq;
	bool ret = false;
	size_t len = 0;

	if (!buf || !size)
		goto out;
	if (size > U32_MAX)
		size = U32_MAX;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	/* Overwritten under us: go on with the oldest record. */
	if (prb_read_valid_info(prb, iter->cur_seq, &info, nullptr)) {
		if (info.seq != iter->cur_seq)
			iter->cur_seq = info.seq;
	}

	/* Everything returned already. */
	if (iter->cur_seq >= iter->next_seq)
		goto out;

	/* The newest records that fit, with room for the terminator. */
	seq = find_first_fitting_seq(iter->cur_seq, iter->next_seq, size - 1, syslog, time);
	next_seq = seq;

	prb_rec_init_rd(&r, &info, buf, (unsigned int)size);
	prb_for_each_record(seq, prb, seq, &r) {
		if (r.info->seq >= iter->next_seq)
			break;
		len += record_print_text(&r, syslog, time);
		prb_rec_init_rd(&r, &info, buf + len, (unsigned int)(size - len));
	}

	/* The next call returns the block before this one. */
	iter->next_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}

/*
 * The log's symbols and the layout of its records, for tools that read a
 * memory image of a dead kernel, through append (the vmcore note builder).
 */
void log_buf_vmcoreinfo_print(void (*append)(const char *fmt, ...))
{
#define VMCOREINFO_SYMBOL(name) append("SYMBOL(%s)=%lx\n", #name, (unsigned long)&name)
#define VMCOREINFO_STRUCT_SIZE(name) append("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(struct name))
#define VMCOREINFO_SIZE(name) append("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(name))
#define VMCOREINFO_OFFSET(name, field) \
	append("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)offsetof(struct name, field))
#define VMCOREINFO_TYPE_OFFSET(name, field) \
	append("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)offsetof(name, field))
#define VMCOREINFO_LENGTH(name, value) append("LENGTH(%s)=%lu\n", #name, (unsigned long)(value))

	VMCOREINFO_SYMBOL(prb);
	VMCOREINFO_SYMBOL(printk_rb_static);
	VMCOREINFO_SYMBOL(clear_seq);

	VMCOREINFO_STRUCT_SIZE(printk_ringbuffer);
	VMCOREINFO_OFFSET(printk_ringbuffer, desc_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, text_data_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, fail);

	VMCOREINFO_STRUCT_SIZE(prb_desc_ring);
	VMCOREINFO_OFFSET(prb_desc_ring, count_bits);
	VMCOREINFO_OFFSET(prb_desc_ring, descs);
	VMCOREINFO_OFFSET(prb_desc_ring, infos);
	VMCOREINFO_OFFSET(prb_desc_ring, head_id);
	VMCOREINFO_OFFSET(prb_desc_ring, tail_id);

	VMCOREINFO_STRUCT_SIZE(prb_desc);
	VMCOREINFO_OFFSET(prb_desc, state_var);
	VMCOREINFO_OFFSET(prb_desc, text_blk_lpos);

	VMCOREINFO_STRUCT_SIZE(prb_data_blk_lpos);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, begin);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, next);

	VMCOREINFO_STRUCT_SIZE(printk_info);
	VMCOREINFO_OFFSET(printk_info, seq);
	VMCOREINFO_OFFSET(printk_info, ts_nsec);
	VMCOREINFO_OFFSET(printk_info, text_len);
	VMCOREINFO_OFFSET(printk_info, caller_id);
	VMCOREINFO_OFFSET(printk_info, dev_info);

	VMCOREINFO_STRUCT_SIZE(dev_printk_info);
	VMCOREINFO_OFFSET(dev_printk_info, subsystem);
	VMCOREINFO_LENGTH(printk_info_subsystem, sizeof_field(struct dev_printk_info, subsystem));
	VMCOREINFO_OFFSET(dev_printk_info, device);
	VMCOREINFO_LENGTH(printk_info_device, sizeof_field(struct dev_printk_info, device));

	VMCOREINFO_STRUCT_SIZE(prb_data_ring);
	VMCOREINFO_OFFSET(prb_data_ring, size_bits);
	VMCOREINFO_OFFSET(prb_data_ring, data);
	VMCOREINFO_OFFSET(prb_data_ring, head_lpos);
	VMCOREINFO_OFFSET(prb_data_ring, tail_lpos);

	VMCOREINFO_SIZE(atomic_long_t);
	VMCOREINFO_TYPE_OFFSET(atomic_long_t, counter);

	VMCOREINFO_STRUCT_SIZE(latched_seq);
	VMCOREINFO_OFFSET(latched_seq, val);

#undef VMCOREINFO_SYMBOL
#undef VMCOREINFO_STRUCT_SIZE
#undef VMCOREINFO_SIZE
#undef VMCOREINFO_OFFSET
#undef VMCOREINFO_TYPE_OFFSET
#undef VMCOREINFO_LENGTH
}

void log_buf_vmcoreinfo_setup(void)
{
	if (vmcoreinfo_append_str)
		log_buf_vmcoreinfo_print(vmcoreinfo_append_str);
}
