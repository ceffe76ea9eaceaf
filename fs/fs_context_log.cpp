/*
 * Messages about a mount request: kept in the request's log, a ring of
 * eight texts that the requester reads back, or printed to the kernel log
 * when the request has no log (kernel-internal mounts).
 */
#include <vatok/fs_context.h>
#include <vatok/gfp.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/stdarg.h>

static const char oom_msg[] = "OOM: Can't store error string";

static void fc_log_store(struct fc_log *log, char *text)
{
	unsigned int logsize = ARRAY_SIZE(log->buffer);
	u8 index;

	if ((u8)(log->head - log->tail) == logsize) {
		/* Full: the oldest message makes room. */
		index = log->tail & (logsize - 1);
		if (log->need_free & (1 << index))
			kfree(log->buffer[index]);
		log->buffer[index] = nullptr;
		log->need_free &= ~(1 << index);
		log->tail++;
	}
	index = log->head & (logsize - 1);
	if (text) {
		log->buffer[index] = text;
		log->need_free |= 1 << index;
	} else {
		log->buffer[index] = (char *)oom_msg;
		log->need_free &= ~(1 << index);
	}
	log->head++;
}

void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	struct va_format vaf = { .fmt = fmt, .va = &va };

	va_start(va, fmt);
	if (!log) {
		switch (level) {
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix ? prefix : "", prefix ? ": " : "", &vaf);
			break;
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix ? prefix : "", prefix ? ": " : "", &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix ? prefix : "", prefix ? ": " : "", &vaf);
			break;
		}
	} else {
		char *text = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "",
				       prefix ? ": " : "", &vaf);

		fc_log_store(log, text);
	}
	va_end(va);
}

char *fc_log_pop(struct fc_log *log, bool *need_free)
{
	unsigned int logsize = ARRAY_SIZE(log->buffer);
	u8 index;
	char *p;

	if (log->head == log->tail)
		return nullptr;
	index = log->tail & (logsize - 1);
	p = log->buffer[index];
	*need_free = log->need_free & (1 << index);
	log->buffer[index] = nullptr;
	log->need_free &= ~(1 << index);
	log->tail++;
	return p;
}

struct fc_log *fc_log_alloc(struct module *owner)
{
	struct fc_log *log = (struct fc_log *)kzalloc(sizeof(*log), GFP_KERNEL);

	if (!log)
		return nullptr;
	log->usage = 1;
	log->owner = owner;
	return log;
}

void put_fc_log(struct fc_log *log)
{
	if (!log || --log->usage)
		return;
	for (unsigned int i = 0; i < ARRAY_SIZE(log->buffer); i++)
		if (log->need_free & (1 << i))
			kfree(log->buffer[i]);
	kfree(log);
}
