/*
 * Sequential files: text that a show routine appends to a buffer the VFS
 * hands back to the reader. The file record and its read protocol belong
 * to the VFS; library code only appends to it.
 */
#ifndef _VATOK_SEQ_FILE_H
#define _VATOK_SEQ_FILE_H

#include <vatok/compiler.h>
#include <vatok/types.h>

struct seq_file {
	char *buf;
	size_t size;
	/* Bytes in buf; equal to size once an append did not fit. */
	size_t count;
	void *private_;
};

/* What a sequence's start returns for the header before the first record. */
#define SEQ_START_TOKEN ((void *)1)

/* Append formatted text; an overflow marks the buffer full. */
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
/* 0, or -1 when the data did not fit (the file is then marked full). */
int seq_write(struct seq_file *seq, const void *data, size_t len);

/*
 * Copies p to s (at or before p in the same buffer), writing each
 * character of esc as a backslash and three octal digits; the position
 * after the text, or null when it does not fit before p's end.
 */
char *mangle_path(char *s, const char *p, const char *esc);

#endif /* _VATOK_SEQ_FILE_H */
