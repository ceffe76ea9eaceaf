/*
 * Sysctl entries and their value handlers: each file under /proc/sys is a
 * struct ctl_table entry whose handler turns the file's text into the
 * kernel variable on write and back into text on read. The handlers' text
 * grammar is part of the user interface.
 */
#ifndef _VATOK_SYSCTL_H
#define _VATOK_SYSCTL_H

#include <vatok/types.h>

#include <vatok/atomic.h>
#include <vatok/wait.h>

struct ctl_table;
struct static_key;

/* A file whose pollers are told of changes: the event count moves, the queue is woken. */
struct ctl_table_poll {
	atomic_t event;
	wait_queue_head_t wait;
};

#define __CTL_TABLE_POLL_INITIALIZER(name) \
	{ .event = ATOMIC_INIT(0), .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait) }
#define DEFINE_CTL_TABLE_POLL(name) struct ctl_table_poll name = __CTL_TABLE_POLL_INITIALIZER(name)

/*
 * (table, write flag, kernel buffer, byte count, file position). A written
 * buffer is NUL-terminated just past the count. On return the count says
 * how many bytes were produced or consumed and the position has advanced.
 */
typedef int proc_handler(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct ctl_table {
	const char *procname;		/* file name; null ends the table */
	void *data;
	int maxlen;			/* bytes of data (element size times count) */
	u16 mode;
	struct ctl_table *child;	/* a directory's entries */
	proc_handler *proc_handler;
	struct ctl_table_poll *poll;
	void *extra1;			/* range handlers: the minimum */
	void *extra2;			/* range handlers: the maximum */
};

/* Shared range cells that tables point extra1 and extra2 at. */
extern const int sysctl_vals[];
extern const unsigned long sysctl_long_vals[];

#define SYSCTL_ZERO ((void *)&sysctl_vals[0])
#define SYSCTL_ONE ((void *)&sysctl_vals[1])
#define SYSCTL_TWO ((void *)&sysctl_vals[2])
#define SYSCTL_THREE ((void *)&sysctl_vals[3])
#define SYSCTL_FOUR ((void *)&sysctl_vals[4])
#define SYSCTL_ONE_HUNDRED ((void *)&sysctl_vals[5])
#define SYSCTL_TWO_HUNDRED ((void *)&sysctl_vals[6])
#define SYSCTL_ONE_THOUSAND ((void *)&sysctl_vals[7])
#define SYSCTL_THREE_THOUSAND ((void *)&sysctl_vals[8])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[9])
#define SYSCTL_MAXOLDUID ((void *)&sysctl_vals[10])
#define SYSCTL_NEG_ONE ((void *)&sysctl_vals[11])

#define SYSCTL_LONG_ZERO ((void *)&sysctl_long_vals[0])
#define SYSCTL_LONG_ONE ((void *)&sysctl_long_vals[1])
#define SYSCTL_LONG_MAX ((void *)&sysctl_long_vals[2])

/* How writes at a non-zero file position are treated (kernel.sysctl_writes_strict). */
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1,
	SYSCTL_WRITES_WARN = 0,
	SYSCTL_WRITES_STRICT = 1,
};
extern int sysctl_writes_strict;

proc_handler proc_dointvec;
proc_handler proc_dointvec_minmax;
proc_handler proc_dointvec_jiffies;
proc_handler proc_dointvec_userhz_jiffies;
proc_handler proc_dointvec_ms_jiffies;
proc_handler proc_dointvec_ms_jiffies_minmax;
proc_handler proc_dointvec_minmax_warn_RT_change;
proc_handler proc_douintvec;
proc_handler proc_douintvec_minmax;
proc_handler proc_dou8vec_minmax;
proc_handler proc_dobool;
proc_handler proc_doulongvec_minmax;
proc_handler proc_doulongvec_ms_jiffies_minmax;
proc_handler proc_dostring;
proc_handler proc_do_large_bitmap;
proc_handler proc_do_static_key;

/*
 * The engine behind the unsigned handlers, for callers with a conversion of
 * their own: conv turns the parsed number into the variable (write) or the
 * variable into a number (read), 0 or an error.
 */
int do_proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data), void *data);

#endif /* _VATOK_SYSCTL_H */
