/*
 * Log dumpers: back ends (persistent storage, a hypervisor's log channel)
 * that get the kernel log when the system panics, oopses, restarts in an
 * emergency or shuts down. A dumper's callback fetches the log as text
 * through an iterator, line by line or in blocks from the newest back.
 */
#ifndef _VATOK_KMSG_DUMP_H
#define _VATOK_KMSG_DUMP_H

#include <vatok/stddef.h>
#include <vatok/types.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF,
	KMSG_DUMP_PANIC,
	KMSG_DUMP_OOPS,
	KMSG_DUMP_EMERG,
	KMSG_DUMP_SHUTDOWN,
	KMSG_DUMP_MAX,
};

/* Where a dump has got to: the next record line by line, the end of what is left as blocks. */
struct kmsg_dump_iter {
	u64 cur_seq;
	u64 next_seq;
};

struct kmsg_dumper {
	struct list_head list;
	/* Called in any context, other processors possibly stopped: must not sleep. */
	void (*dump)(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason);
	enum kmsg_dump_reason max_reason; /* the highest reason wanted; 0: the default */
	bool registered;
};

void kmsg_dump(enum kmsg_dump_reason reason);
const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason);
[[nodiscard]] int kmsg_dump_register(struct kmsg_dumper *dumper);
int kmsg_dump_unregister(struct kmsg_dumper *dumper);

void kmsg_dump_rewind(struct kmsg_dump_iter *iter);
bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out);

extern bool always_kmsg_dump;

/* Describe the log for crash-dump tools in the vmcore information note. */
void log_buf_vmcoreinfo_setup(void);

#endif
