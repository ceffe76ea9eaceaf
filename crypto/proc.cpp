/*
 * The listing of every algorithm record, larvals included, one block of
 * labelled lines per record in list order: what /proc/crypto shows. The
 * read lock of crypto_alg_sem is held from c_start to c_stop, so one read
 * sees a consistent list and never sleeps on a larval.
 */
#include <crypto/internal.h>
#include <vatok/crypto_proc.h>
#include <vatok/seq_file.h>

void *c_start(struct seq_file *m, loff_t *pos)
{
	struct list_head *lh;
	loff_t n = *pos;

	down_read(&crypto_alg_sem);
	list_for_each(lh, &crypto_alg_list) {
		if (n-- == 0)
			return lh;
	}
	return nullptr;
}

void *c_next(struct seq_file *m, void *p, loff_t *pos)
{
	struct list_head *lh = ((struct list_head *)p)->next;

	++*pos;
	return lh == &crypto_alg_list ? nullptr : lh;
}

void c_stop(struct seq_file *m, void *p)
{
	up_read(&crypto_alg_sem);
}

int c_show(struct seq_file *m, void *p)
{
	struct crypto_alg *alg = list_entry((struct list_head *)p, struct crypto_alg, cra_list);

	seq_printf(m, "name         : %s\n", alg->cra_name);
	seq_printf(m, "driver       : %s\n", alg->cra_driver_name);
	/* Modules cannot be loaded yet: every record belongs to the kernel image. */
	seq_printf(m, "module       : %s\n", "kernel");
	seq_printf(m, "priority     : %d\n", alg->cra_priority);
	seq_printf(m, "refcnt       : %u\n", refcount_read(&alg->cra_refcnt));
	seq_printf(m, "selftest     : %s\n", (alg->cra_flags & CRA_F_TESTED) ? "passed" : "unknown");
	seq_printf(m, "internal     : %s\n", (alg->cra_flags & CRA_F_INTERNAL) ? "yes" : "no");

	if (alg->cra_flags & CRA_F_LARVAL) {
		seq_printf(m, "type         : larval\n");
		seq_printf(m, "flags        : 0x%x\n", alg->cra_flags);
		goto out;
	}
	if (alg->cra_type && alg->cra_type->show) {
		alg->cra_type->show(m, alg);
		goto out;
	}
	switch (alg->cra_flags & CRA_TYPE_MASK) {
	case CRA_TYPE_CIPHER:
		seq_printf(m, "type         : cipher\n");
		seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
		seq_printf(m, "min keysize  : %u\n", alg->cra_u.cipher.cia_min_keysize);
		seq_printf(m, "max keysize  : %u\n", alg->cra_u.cipher.cia_max_keysize);
		break;
	case CRA_TYPE_COMPRESS:
		seq_printf(m, "type         : compression\n");
		break;
	default:
		seq_printf(m, "type         : unknown\n");
		break;
	}
out:
	seq_putc(m, '\n');
	return 0;
}
