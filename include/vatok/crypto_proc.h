/*
 * The sequence operations of the algorithm listing, in the order the
 * file's operation table takes them; the proc file system creates the
 * file "crypto" over them.
 */
#ifndef _VATOK_CRYPTO_PROC_H
#define _VATOK_CRYPTO_PROC_H

#include <vatok/types.h>

struct seq_file;

void *c_start(struct seq_file *m, loff_t *pos);
void c_stop(struct seq_file *m, void *p);
void *c_next(struct seq_file *m, void *p, loff_t *pos);
int c_show(struct seq_file *m, void *p);

#endif
