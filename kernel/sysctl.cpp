/*
 * Sysctl value handlers: the text grammar of the files under /proc/sys.
 * Numbers are read from a bounded copy so that the end of one can always
 * be seen, converted into a temporary and range-checked before anything
 * is stored; each element is stored with one untorn access, so readers see
 * an old or a new value, never a mix. The proc layer looks entries up,
 * checks permissions and copies the user's bytes; these functions only
 * ever see kernel buffers.
 */
#include <asm/page_types.h>
#include <vatok/bitmap.h>
#include <vatok/capability.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/find.h>
#include <vatok/jiffies.h>
#include <vatok/jump_label.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/limits.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>

const int sysctl_vals[] = { 0, 1, 2, 3, 4, 100, 200, 1000, 3000, INT_MAX, 65535, -1 };
const unsigned long sysctl_long_vals[] = { 0, 1, LONG_MAX };

int sysctl_writes_strict = SYSCTL_WRITES_STRICT;

/* At most this many bytes of one write are parsed. */
#define SYSCTL_WRITE_MAX (PAGE_SIZE - 1)
/* A number is parsed from a copy of at most TMPBUFLEN - 1 bytes. */
#define TMPBUFLEN 22

static const char proc_wspace_sep[] = { ' ', '\t', '\n' };

static void warn_sysctl_write(const struct ctl_table *table)
{
	pr_warn_once("%s wrote to %s when file position was not 0!\n"
		     "This will not be supported in the future. To silence this\n"
		     "warning, set kernel.sysctl_writes_strict = -1\n",
		     current_comm(), table->procname);
}

/* True when a write at a non-zero position must be accepted and ignored. */
static bool proc_first_pos_non_zero_ignore(loff_t *ppos, const struct ctl_table *table)
{
	if (!*ppos)
		return false;

	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN:
		warn_sysctl_write(table);
		return false;
	default:
		return false;
	}
}

static void proc_skip_spaces(char **buf, size_t *size)
{
	while (*size) {
		if (!isspace(**buf))
			break;
		(*size)--;
		(*buf)++;
	}
}

static void proc_skip_char(char **buf, size_t *size, const char v)
{
	while (*size) {
		if (**buf != v)
			break;
		(*size)--;
		(*buf)++;
	}
}

/* Any base by its prefix; the value must fit an unsigned long. */
static int strtoul_lenient(const char *cp, char **endp, unsigned int base, unsigned long *res)
{
	unsigned long long result;
	unsigned int rv;

	cp = _parse_integer_fixup_radix(cp, &base);
	rv = _parse_integer(cp, base, &result);
	if ((rv & KSTRTOX_OVERFLOW) || (result != (unsigned long)result))
		return -ERANGE;

	cp += rv;
	if (endp)
		*endp = (char *)cp;
	*res = (unsigned long)result;
	return 0;
}

/*
 * Reads one number at *buf: an optional '-' (only when more than one byte
 * remains), then digits in the base of their prefix. The byte after it, if
 * any remains, must be one of perm_tr; it is stored in *tr when asked for.
 * A number that fills the whole copy is refused: its end cannot be seen.
 */
static int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
			 unsigned int perm_tr_len, char *tr)
{
	char *p, tmp[TMPBUFLEN];
	ssize_t len = *size;

	if (len <= 0)
		return -EINVAL;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;

	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit(*p))
		return -EINVAL;

	if (strtoul_lenient(p, &p, 0, val))
		return -EINVAL;

	len = p - tmp;
	if (len == TMPBUFLEN - 1)
		return -EINVAL;

	if ((size_t)len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;

	if (tr && ((size_t)len < *size))
		*tr = *p;

	*buf += len;
	*size -= len;
	return 0;
}

/* Writes one number, cut at the end of the buffer. */
static void proc_put_long(void **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN], *p = tmp;
	size_t len;

	snprintf(p, sizeof(tmp), "%s%lu", neg ? "-" : "", val);
	len = strlen(tmp);
	if (len > *size)
		len = *size;
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf = (char *)*buf + len;
}

static void proc_put_char(void **buf, size_t *size, char c)
{
	if (*size) {
		char *p = (char *)*buf;

		*p = c;
		*buf = p + 1;
		(*size)--;
	}
}

/* Int conversions: (sign, magnitude) to the element and back; 0 or an error. */
/* An int as the sign and magnitude that reads print. */
static unsigned long int_magnitude(int val, bool *negp)
{
	*negp = val < 0;
	return val < 0 ? -(unsigned long)val : (unsigned long)val;
}

typedef int int_conv_fn(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

static int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	if (write) {
		if (*negp) {
			if (*lvalp > (unsigned long)INT_MAX + 1)
				return -EINVAL;
			WRITE_ONCE(*valp, (int)-*lvalp);
		} else {
			if (*lvalp > (unsigned long)INT_MAX)
				return -EINVAL;
			WRITE_ONCE(*valp, (int)*lvalp);
		}
	} else {
		*lvalp = int_magnitude(READ_ONCE(*valp), negp);
	}
	return 0;
}

static int __do_proc_dointvec(void *tbl_data, struct ctl_table *table, int write, void *buffer, size_t *lenp,
			      loff_t *ppos, int_conv_fn *conv, void *data)
{
	int *i, vleft, first = 1, err = 0;
	size_t left;
	char *p = nullptr;

	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	i = (int *)tbl_data;
	vleft = table->maxlen / sizeof(*i);
	left = *lenp;

	if (!conv)
		conv = do_proc_dointvec_conv;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > SYSCTL_WRITE_MAX)
			left = SYSCTL_WRITE_MAX;
		p = (char *)buffer;
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long lval;
		bool neg;

		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				proc_put_char(&buffer, &left, '\t');
			proc_put_long(&buffer, &left, lval, neg);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&buffer, &left, '\n');
	if (write && !err && left)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += *lenp;
	return err;
}

static int do_proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			    int_conv_fn *conv, void *data)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, nullptr, nullptr);
}

struct do_proc_dointvec_minmax_conv_param {
	const int *min;
	const int *max;
};

/* Writes go through a temporary so the bounds are checked before the variable is touched. */
static int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = (struct do_proc_dointvec_minmax_conv_param *)data;
	int tmp, ret;
	int *ip = write ? &tmp : valp;

	ret = do_proc_dointvec_conv(negp, lvalp, ip, write, data);
	if (ret)
		return ret;

	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_dointvec_minmax_conv_param param = {
		.min = (const int *)table->extra1,
		.max = (const int *)table->extra2,
	};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

int proc_dointvec_minmax_warn_RT_change(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

static int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	if (write) {
		if (*lvalp > INT_MAX / HZ)
			return 1;
		if (*negp)
			WRITE_ONCE(*valp, -(int)(*lvalp * HZ));
		else
			WRITE_ONCE(*valp, (int)(*lvalp * HZ));
	} else {
		*lvalp = int_magnitude(READ_ONCE(*valp), negp) / HZ;
	}
	return 0;
}

static int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
						void *data)
{
	if (write) {
		if (USER_HZ < HZ && *lvalp > (LONG_MAX / HZ) * USER_HZ)
			return 1;
		*valp = (int)clock_t_to_jiffies(*negp ? -*lvalp : *lvalp);
	} else {
		*lvalp = jiffies_to_clock_t(int_magnitude(READ_ONCE(*valp), negp));
	}
	return 0;
}

static int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	if (write) {
		unsigned long jif = msecs_to_jiffies((unsigned int)(*negp ? -*lvalp : *lvalp));

		if (jif > INT_MAX)
			return 1;
		WRITE_ONCE(*valp, (int)jif);
	} else {
		*lvalp = jiffies_to_msecs(int_magnitude(READ_ONCE(*valp), negp));
	}
	return 0;
}

static int do_proc_dointvec_ms_jiffies_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
						   void *data)
{
	auto *param = (struct do_proc_dointvec_minmax_conv_param *)data;
	int tmp, ret;
	int *ip = write ? &tmp : valp;

	ret = do_proc_dointvec_ms_jiffies_conv(negp, lvalp, ip, write, data);
	if (ret)
		return ret;

	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		*valp = tmp;
	}
	return 0;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv, nullptr);
}

int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

int proc_dointvec_ms_jiffies_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_dointvec_minmax_conv_param param = {
		.min = (const int *)table->extra1,
		.max = (const int *)table->extra2,
	};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_minmax_conv, &param);
}

/* A boolean in the first byte of each int-sized element; any magnitude but 0 is true. */
static int do_proc_dobool_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	if (write) {
		WRITE_ONCE(*(bool *)valp, *lvalp != 0);
	} else {
		int val = READ_ONCE(*(bool *)valp);

		*lvalp = (unsigned long)val;
		*negp = false;
	}
	return 0;
}

int proc_dobool(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dobool_conv, nullptr);
}

/* Unsigned ints: exactly one value per entry. */

static int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		WRITE_ONCE(*valp, (unsigned int)*lvalp);
	} else {
		*lvalp = READ_ONCE(*valp);
	}
	return 0;
}

static int do_proc_douintvec_w(unsigned int *tbl_data, struct ctl_table *table, void *buffer, size_t *lenp,
			       loff_t *ppos, int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	unsigned long lval;
	int err = 0;
	size_t left;
	bool neg;
	char *p = (char *)buffer;

	left = *lenp;

	if (proc_first_pos_non_zero_ignore(ppos, table)) {
		*ppos += *lenp;
		return 0;
	}

	if (left > SYSCTL_WRITE_MAX)
		left = SYSCTL_WRITE_MAX;

	proc_skip_spaces(&p, &left);
	if (!left)
		return -EINVAL;

	err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
	if (err || neg)
		return -EINVAL;

	if (conv(&lval, tbl_data, 1, data))
		return -EINVAL;

	/* Whatever follows the value is ignored; the whole write counts as consumed. */
	return 0;
}

static int do_proc_douintvec_r(unsigned int *tbl_data, void *buffer, size_t *lenp, loff_t *ppos,
			       int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	unsigned long lval;
	int err = 0;
	size_t left = *lenp;

	if (conv(&lval, tbl_data, 0, data)) {
		err = -EINVAL;
		goto out;
	}

	proc_put_long(&buffer, &left, lval, false);
	if (left)
		proc_put_char(&buffer, &left, '\n');
out:
	*lenp -= left;
	*ppos += *lenp;
	return err;
}

static int __do_proc_douintvec(void *tbl_data, struct ctl_table *table, int write, void *buffer, size_t *lenp,
			       loff_t *ppos, int (*conv)(unsigned long *, unsigned int *, int, void *), void *data)
{
	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	/* One value only: vectors of unsigned ints are not supported. */
	if (table->maxlen != sizeof(unsigned int)) {
		*lenp = 0;
		return -EINVAL;
	}

	if (!conv)
		conv = do_proc_douintvec_conv;

	if (write)
		return do_proc_douintvec_w((unsigned int *)tbl_data, table, buffer, lenp, ppos, conv, data);
	return do_proc_douintvec_r((unsigned int *)tbl_data, buffer, lenp, ppos, conv, data);
}

int do_proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data), void *data)
{
	return __do_proc_douintvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

int proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, nullptr);
}

struct do_proc_douintvec_minmax_conv_param {
	const unsigned int *min;
	const unsigned int *max;
};

static int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = (struct do_proc_douintvec_minmax_conv_param *)data;
	unsigned int tmp;
	int ret;

	ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, data);
	if (ret)
		return ret;

	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

int proc_douintvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_douintvec_minmax_conv_param param = {
		.min = (const unsigned int *)table->extra1,
		.max = (const unsigned int *)table->extra2,
	};
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
}

int proc_dou8vec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_douintvec_minmax_conv_param param;
	u8 *data = (u8 *)table->data;
	unsigned int min = 0, max = 255U, val;
	struct ctl_table tmp;
	int res;

	if (table->maxlen != sizeof(u8))
		return -EINVAL;

	if (table->extra1) {
		min = *(const unsigned int *)table->extra1;
		if (min > 255U)
			return -EINVAL;
	}
	if (table->extra2) {
		max = *(const unsigned int *)table->extra2;
		if (max > 255U)
			return -EINVAL;
	}

	tmp = *table;
	tmp.maxlen = sizeof(val);
	tmp.data = &val;
	val = READ_ONCE(*data);
	param.min = &min;
	param.max = &max;
	res = do_proc_douintvec(&tmp, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res)
		return res;
	if (write)
		WRITE_ONCE(*data, (u8)val);
	return 0;
}

/* Unsigned longs, scaled by convmul / convdiv on write and back on read. */
static int __do_proc_doulongvec_minmax(void *data, struct ctl_table *table, int write, void *buffer,
				       size_t *lenp, loff_t *ppos, unsigned long convmul, unsigned long convdiv)
{
	unsigned long *i, *min, *max;
	int vleft, first = 1, err = 0;
	size_t left;
	char *p = nullptr;

	if (!data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	i = (unsigned long *)data;
	min = (unsigned long *)table->extra1;
	max = (unsigned long *)table->extra2;
	vleft = table->maxlen / sizeof(unsigned long);
	left = *lenp;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > SYSCTL_WRITE_MAX)
			left = SYSCTL_WRITE_MAX;
		p = (char *)buffer;
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long val;

		if (write) {
			bool neg;

			proc_skip_spaces(&p, &left);
			if (!left)
				break;

			err = proc_get_long(&p, &left, &val, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err || neg) {
				err = -EINVAL;
				break;
			}

			val = convmul * val / convdiv;
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*i, val);
		} else {
			val = convdiv * READ_ONCE(*i) / convmul;
			if (!first)
				proc_put_char(&buffer, &left, '\t');
			proc_put_long(&buffer, &left, val, false);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&buffer, &left, '\n');
	if (write && !err)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += *lenp;
	return err;
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, 1l, 1l);
}

int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, HZ, 1000l);
}

/* Strings: at most maxlen - 1 bytes plus the terminator. */
static int _proc_do_string(char *data, int maxlen, int write, char *buffer, size_t *lenp, loff_t *ppos)
{
	size_t len;
	char c, *p;

	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			/* Only continue writes not past the end of the string. */
			len = strnlen(data, maxlen);
			if (len > (size_t)maxlen - 1)
				len = maxlen - 1;
			if ((unsigned long long)*ppos > len)
				return 0;
			len = *ppos;
		} else {
			len = 0;
		}

		*ppos += *lenp;
		p = buffer;
		while ((size_t)(p - buffer) < *lenp && len < (size_t)maxlen - 1) {
			c = *(p++);
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		len = strnlen(data, maxlen);
		if ((unsigned long long)*ppos > len) {
			*lenp = 0;
			return 0;
		}

		data += *ppos;
		len -= *ppos;

		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp) {
			buffer[len] = '\n';
			len++;
		}
		*lenp = len;
		*ppos += len;
	}
	return 0;
}

int proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write)
		proc_first_pos_non_zero_ignore(ppos, table);

	return _proc_do_string((char *)table->data, table->maxlen, write, (char *)buffer, lenp, ppos);
}

/*
 * Bitmaps as range lists ("0-2,5,7-8"). data points to the pointer to the
 * bitmap; maxlen is its length in bits. A write builds a new bitmap first
 * and touches the old one only when every item parsed.
 */
int proc_do_large_bitmap(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = 0;
	size_t left = *lenp;
	unsigned long bitmap_len = table->maxlen;
	unsigned long *bitmap = table->data ? *(unsigned long **)table->data : nullptr;
	unsigned long *tmp_bitmap = nullptr;
	char tr_a[] = { '-', ',', '\n' }, tr_b[] = { ',', '\n', 0 }, c = 0;

	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		char *p = (char *)buffer;
		size_t skipped = 0;

		if (left > SYSCTL_WRITE_MAX) {
			left = SYSCTL_WRITE_MAX;
			/* The bytes of this write left for the caller's next pass. */
			skipped = *lenp - left;
		}

		tmp_bitmap = bitmap_zalloc(bitmap_len, GFP_KERNEL);
		if (!tmp_bitmap)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			size_t saved_left;

			/* An item cut by the end of this pass is left for the next one. */
			saved_left = left;
			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			if ((left <= 1) && skipped) {
				left = saved_left;
				break;
			}
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}

			val_b = val_a;
			if (left) {
				p++;
				left--;
			}

			if (c == '-') {
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (!left && skipped) {
					left = saved_left;
					break;
				}
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}

			bitmap_set(tmp_bitmap, val_a, val_b - val_a + 1);
			proc_skip_char(&p, &left, '\n');
		}
		left += skipped;
	} else {
		unsigned long bit_a, bit_b = 0;
		bool first = true;

		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;

			if (!first)
				proc_put_char(&buffer, &left, ',');
			proc_put_long(&buffer, &left, bit_a, false);
			if (bit_a != bit_b) {
				proc_put_char(&buffer, &left, '-');
				proc_put_long(&buffer, &left, bit_b, false);
			}

			first = false;
			bit_b++;
		}
		proc_put_char(&buffer, &left, '\n');
	}

	if (!err) {
		if (write) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, bitmap_len);
			else
				bitmap_copy(bitmap, tmp_bitmap, bitmap_len);
		}
		*lenp -= left;
		*ppos += *lenp;
	}

	bitmap_free(tmp_bitmap);
	return err;
}

/* Static keys as 0 or 1; changing one needs the administration capability. */
static DEFINE_MUTEX(static_key_mutex);

int proc_do_static_key(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct static_key *key = (struct static_key *)table->data;
	int val, ret;
	struct ctl_table tmp = {
		.data = &val,
		.maxlen = sizeof(val),
		.mode = table->mode,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	};

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;

	mutex_guard g(&static_key_mutex);
	val = static_key_enabled_raw(key);
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret) {
		if (val)
			static_key_enable(key);
		else
			static_key_disable(key);
	}
	return ret;
}
