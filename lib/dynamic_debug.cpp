/*
 * Dynamic debug: the per-module tables of debug-message sites, the query
 * language that switches them, and the printing of enabled sites with
 * their prefixes. Query text comes from the control file, the boot command
 * line and module parameters: it is tokenized in place in a private copy,
 * every word is bounded by the copy's terminator, and nothing changes a
 * site until the whole query has parsed.
 */
#define pr_fmt(fmt) "dyndbg: " fmt

#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/dynamic_debug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/limits.h>
#include <vatok/moduleparam.h>
#include <vatok/mutex.h>
#include <vatok/parser.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/string_helpers.h>
#include <vatok/uaccess.h>

struct ddebug_table {
	struct list_head link;
	struct list_head maps;
	const char *mod_name;
	unsigned int num_ddebugs;
	struct _ddebug *ddebugs;
};

struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	const char *class_string;
	unsigned int first_lineno, last_lineno;
};

/* A matched site's new flags are (old AND mask) OR flags. */
struct flag_settings {
	unsigned int flags;
	unsigned int mask;
};

static LIST_HEAD(ddebug_tables);
static DEFINE_MUTEX(ddebug_lock);
static bool ddebug_init_success;

/* "dynamic_debug.verbose": how much the query machinery reports. */
int dynamic_debug_verbose;
__module_param_call("dynamic_debug.", verbose, &param_ops_int, &dynamic_debug_verbose, 0644, -1, 0);

#define vnpr_info(lvl, fmt, ...)                              \
	do {                                                  \
		if (dynamic_debug_verbose >= (lvl))           \
			pr_info(fmt, ##__VA_ARGS__);          \
	} while (0)
#define vpr_info(fmt, ...) vnpr_info(1, fmt, ##__VA_ARGS__)
#define v2pr_info(fmt, ...) vnpr_info(2, fmt, ##__VA_ARGS__)
#define v3pr_info(fmt, ...) vnpr_info(3, fmt, ##__VA_ARGS__)
#define v4pr_info(fmt, ...) vnpr_info(4, fmt, ##__VA_ARGS__)

/* The flag letters, in parsing and printing order. */
static const struct {
	unsigned int flag;
	char opt_char;
} opt_array[] = {
	{ _DPRINTK_FLAGS_PRINT, 'p' },	      { _DPRINTK_FLAGS_INCL_MODNAME, 'm' },
	{ _DPRINTK_FLAGS_INCL_FUNCNAME, 'f' }, { _DPRINTK_FLAGS_INCL_LINENO, 'l' },
	{ _DPRINTK_FLAGS_INCL_TID, 't' },     { _DPRINTK_FLAGS_NONE, '_' },
};

struct flagsbuf {
	char buf[ARRAY_SIZE(opt_array) + 1];
};

/* The letters of the set flags, or "_" when none is set. */
static char *ddebug_describe_flags(unsigned int flags, struct flagsbuf *fb)
{
	char *p = fb->buf;

	for (size_t i = 0; i < ARRAY_SIZE(opt_array); ++i)
		if (flags & opt_array[i].flag)
			*p++ = opt_array[i].opt_char;
	if (p == fb->buf)
		*p++ = '_';
	*p = '\0';
	return fb->buf;
}

static void vpr_info_dq(const struct ddebug_query *query, const char *msg)
{
	int fmtlen = 0;

	if (dynamic_debug_verbose < 3)
		return;

	/* Trailing newlines of the format are not shown. */
	if (query->format) {
		fmtlen = strlen(query->format);
		while (fmtlen && query->format[fmtlen - 1] == '\n')
			fmtlen--;
	}

	pr_info("%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%.*s\" lineno=%u-%u class=%s\n", msg,
		query->function ? query->function : "", query->filename ? query->filename : "",
		query->module ? query->module : "", fmtlen, query->format ? query->format : "",
		query->first_lineno, query->last_lineno, query->class_string);
}

/* The class map of a table that names class_string, and the class's id; null when none. */
static struct ddebug_class_map *ddebug_find_valid_class(struct ddebug_table *dt, const char *class_string,
							int *class_id)
{
	struct ddebug_class_map *map;

	list_for_each_entry(map, &dt->maps, link) {
		for (int idx = 0; idx < map->length; idx++) {
			if (!strcmp(map->class_names[idx], class_string)) {
				*class_id = idx + map->base;
				return map;
			}
		}
	}
	*class_id = -ENOENT;
	return nullptr;
}

static const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');

	return tail ? tail + 1 : path;
}

/* Applies a parsed query to every matching site; the number of matches. Takes ddebug_lock. */
static int ddebug_change(const struct ddebug_query *query, const struct flag_settings *modifiers)
{
	struct ddebug_table *dt;
	unsigned int nfound = 0;
	struct flagsbuf fbuf, nbuf;
	int valid_class;

	mutex_guard g(&ddebug_lock);
	list_for_each_entry(dt, &ddebug_tables, link) {
		/* Match against the module name. */
		if (query->module && !match_wildcard(query->module, dt->mod_name))
			continue;

		if (query->class_string) {
			if (!ddebug_find_valid_class(dt, query->class_string, &valid_class))
				continue;
		} else {
			/* Without a class a query never touches classed sites. */
			valid_class = _DPRINTK_CLASS_DFLT;
		}

		for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
			struct _ddebug *dp = &dt->ddebugs[i];
			unsigned int newflags;

			if ((int)dp->class_id != valid_class)
				continue;

			/* The full path, or the part after the last '/'. */
			if (query->filename && !match_wildcard(query->filename, dp->filename) &&
			    !match_wildcard(query->filename, kbasename(dp->filename)))
				continue;

			if (query->function && !match_wildcard(query->function, dp->function))
				continue;

			if (query->format) {
				if (*query->format == '^') {
					/* Anchored: the format must begin with the rest. */
					if (strncmp(dp->format, query->format + 1, strlen(query->format + 1)))
						continue;
				} else if (!strstr(dp->format, query->format)) {
					continue;
				}
			}

			if (query->first_lineno && dp->lineno < query->first_lineno)
				continue;
			if (query->last_lineno && dp->lineno > query->last_lineno)
				continue;

			nfound++;

			newflags = (dp->flags & modifiers->mask) | modifiers->flags;
			if (newflags == dp->flags)
				continue;
			if (dp->flags & _DPRINTK_FLAGS_PRINT) {
				if (!(newflags & _DPRINTK_FLAGS_PRINT))
					static_key_disable(&dp->key.dd_key_true.key);
			} else if (newflags & _DPRINTK_FLAGS_PRINT) {
				static_key_enable(&dp->key.dd_key_true.key);
			}
			v4pr_info("changed %s:%d [%s]%s %s => %s\n", dp->filename, dp->lineno, dt->mod_name,
				  dp->function, ddebug_describe_flags(dp->flags, &fbuf),
				  ddebug_describe_flags(newflags, &nbuf));
			dp->flags = newflags;
		}
	}

	if (!nfound && dynamic_debug_verbose)
		pr_info("no matches for query\n");

	return nfound;
}

/*
 * Splits buf into at most maxwords words in place. Quotes group a word
 * (and are removed); '#' starts a comment that ends the query.
 */
static int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;

	while (*buf) {
		char *end;

		buf = skip_spaces(buf);
		if (!*buf)
			break;
		if (*buf == '#')
			break;

		if (*buf == '"' || *buf == '\'') {
			int quote = *buf++;

			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				pr_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end); end++)
				;
		}

		if (nwords == maxwords) {
			pr_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		if (*end)
			*end++ = '\0';
		words[nwords++] = buf;
		buf = end;
	}

	if (dynamic_debug_verbose >= 3) {
		pr_info("split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

/* A line number; the empty string means 0 (unbounded). */
static int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		pr_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

static int parse_linerange(struct ddebug_query *query, char *first)
{
	char *last = strchr(first, '-');

	if (query->first_lineno || query->last_lineno) {
		pr_err("match-spec: line used 2x\n");
		return -EINVAL;
	}

	if (last)
		*last++ = '\0';
	if (parse_lineno(first, &query->first_lineno) < 0)
		return -EINVAL;
	if (last) {
		if (parse_lineno(last, &query->last_lineno) < 0)
			return -EINVAL;
		/* An empty or zero last line means the end. */
		if (query->last_lineno == 0)
			query->last_lineno = UINT_MAX;
		if (query->last_lineno < query->first_lineno) {
			pr_err("last-line:%d < 1st-line:%d\n", query->last_lineno, query->first_lineno);
			return -EINVAL;
		}
	} else {
		query->last_lineno = query->first_lineno;
	}
	vpr_info("parsed line %d-%d\n", query->first_lineno, query->last_lineno);
	return 0;
}

static int check_set(const char **dest, char *src, const char *name)
{
	int rc = 0;

	if (*dest) {
		rc = -EINVAL;
		pr_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
	}
	*dest = src;
	return rc;
}

/* The keyword-value pairs of a query. */
static int ddebug_parse_query(char *words[], int nwords, struct ddebug_query *query, const char *modname)
{
	int rc = 0;

	if (nwords % 2 != 0) {
		pr_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}

	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i];
		char *arg = words[i + 1];

		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			char *fline;

			if (check_set(&query->filename, arg, "file"))
				return -EINVAL;

			/* A tail ":info" is a function pattern or a line range. */
			fline = strchr(arg, ':');
			if (!fline)
				continue;
			*fline++ = '\0';
			if (isalpha(*fline) || *fline == '*' || *fline == '?') {
				if (check_set(&query->function, fline, "func"))
					return -EINVAL;
			} else if (parse_linerange(query, fline)) {
				return -EINVAL;
			}
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape_inplace(arg, UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			if (parse_linerange(query, arg))
				return -EINVAL;
		} else if (!strcmp(keyword, "class")) {
			rc = check_set(&query->class_string, arg, "class");
		} else {
			pr_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	if (!query->module && modname)
		query->module = modname;

	vpr_info_dq(query, "parsed");
	return 0;
}

/* The flag change: an operator ('+', '-' or '=') and flag letters. */
static int ddebug_parse_flags(const char *str, struct flag_settings *modifiers)
{
	int op;

	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		pr_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	v3pr_info("op='%c'\n", op);

	for (; *str; ++str) {
		int i;

		for (i = ARRAY_SIZE(opt_array) - 1; i >= 0; i--) {
			if (*str == opt_array[i].opt_char) {
				modifiers->flags |= opt_array[i].flag;
				break;
			}
		}
		if (i < 0) {
			pr_err("unknown flag '%c'\n", *str);
			return -EINVAL;
		}
	}
	v3pr_info("flags=0x%x\n", modifiers->flags);

	switch (op) {
	case '=':
		modifiers->mask = 0;
		break;
	case '+':
		modifiers->mask = ~0U;
		break;
	case '-':
		modifiers->mask = ~modifiers->flags;
		modifiers->flags = 0;
		break;
	}
	v3pr_info("*flagsp=0x%x *maskp=0x%x\n", modifiers->flags, modifiers->mask);
	return 0;
}

#define MAXWORDS 9

static int ddebug_exec_query(char *query_string, const char *modname)
{
	struct flag_settings modifiers = {};
	struct ddebug_query query = {};
	char *words[MAXWORDS];
	int nwords, nfound;

	nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		pr_err("tokenize failed\n");
		return -EINVAL;
	}
	/* The flags come last, so the rest must be pairs. */
	if (ddebug_parse_flags(words[nwords - 1], &modifiers)) {
		pr_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		pr_err("query parse failed\n");
		return -EINVAL;
	}
	nfound = ddebug_change(&query, &modifiers);
	vpr_info_dq(&query, nfound ? "applied" : "no-match");
	return nfound;
}

int ddebug_exec_queries(char *query, const char *modname)
{
	char *split;
	int i, errs = 0, exitcode = 0, rc, nfound = 0;

	for (i = 0; query; query = split) {
		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';

		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;

		vpr_info("query %d: \"%s\" mod:%s\n", i, query, modname ? modname : "*");

		rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	if (i)
		v2pr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);

	if (exitcode)
		return exitcode;
	return nfound;
}

/* Control-file writes are limited to one page. */
#define USER_BUF_PAGE 4096

ssize_t ddebug_proc_write(const char __user *ubuf, size_t len, loff_t *offp)
{
	char *tmpbuf;
	int ret;

	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		pr_warn("expected <%d bytes into control\n", USER_BUF_PAGE);
		return -E2BIG;
	}
	tmpbuf = (char *)memdup_user_nul(ubuf, len);
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	v2pr_info("read %zu bytes from userspace\n", len);

	ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;

	*offp += len;
	return len;
}

/*
 * A read pass: the header, then every site table by table, each table from
 * its last site to its first. ddebug_lock is held from start to stop.
 */
static struct _ddebug *ddebug_iter_first(struct ddebug_iter *iter)
{
	if (list_empty(&ddebug_tables)) {
		iter->table = nullptr;
		return nullptr;
	}
	iter->table = list_entry(ddebug_tables.next, struct ddebug_table, link);
	iter->idx = iter->table->num_ddebugs;
	return &iter->table->ddebugs[--iter->idx];
}

static struct _ddebug *ddebug_iter_next(struct ddebug_iter *iter)
{
	if (!iter->table)
		return nullptr;
	if (--iter->idx < 0) {
		/* Past the first site: on to the next table. */
		if (list_is_last(&iter->table->link, &ddebug_tables)) {
			iter->table = nullptr;
			return nullptr;
		}
		iter->table = list_entry(iter->table->link.next, struct ddebug_table, link);
		iter->idx = iter->table->num_ddebugs;
		--iter->idx;
	}
	return &iter->table->ddebugs[iter->idx];
}

/* Position 0 is the header line; position n the n-th site. */
void *ddebug_proc_start(struct seq_file *m, loff_t *pos)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;
	struct _ddebug *dp;
	loff_t n = *pos;

	mutex_lock(&ddebug_lock);

	if (!n)
		return SEQ_START_TOKEN;
	if (n < 0)
		return nullptr;
	dp = ddebug_iter_first(iter);
	while (dp != nullptr && --n > 0)
		dp = ddebug_iter_next(iter);
	return dp;
}

void *ddebug_proc_next(struct seq_file *m, void *p, loff_t *pos)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;
	struct _ddebug *dp;

	if (p == SEQ_START_TOKEN)
		dp = ddebug_iter_first(iter);
	else
		dp = ddebug_iter_next(iter);
	++*pos;
	return dp;
}

void ddebug_proc_stop(struct seq_file *m, void *p)
{
	mutex_unlock(&ddebug_lock);
}

static const char *ddebug_class_name(struct ddebug_iter *iter, struct _ddebug *dp)
{
	struct ddebug_class_map *map;

	list_for_each_entry(map, &iter->table->maps, link)
		if ((int)dp->class_id >= map->base && (int)dp->class_id < map->base + map->length)
			return map->class_names[dp->class_id - map->base];
	return nullptr;
}

int ddebug_proc_show(struct seq_file *m, void *p)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_;
	struct _ddebug *dp = (struct _ddebug *)p;
	struct flagsbuf flags;
	char esc[256];

	if (p == SEQ_START_TOKEN) {
		seq_puts(m, "# filename:lineno [module]function flags format\n");
		return 0;
	}

	seq_printf(m, "%s:%u [%s]%s =%s \"", dp->filename, dp->lineno, iter->table->mod_name, dp->function,
		   ddebug_describe_flags(dp->flags, &flags));
	/* The format with tabs, returns, newlines and double quotes escaped. */
	for (const char *f = dp->format; *f;) {
		size_t chunk = strnlen(f, 64);
		int n = string_escape_mem(f, chunk, esc, sizeof(esc), ESCAPE_SPACE, "\t\r\n\"");

		seq_write(m, esc, min_t(size_t, n, sizeof(esc)));
		f += chunk;
	}
	seq_putc(m, '"');

	if (dp->class_id != _DPRINTK_CLASS_DFLT) {
		const char *class_name = ddebug_class_name(iter, dp);

		if (class_name)
			seq_printf(m, " class:%s", class_name);
		else
			seq_printf(m, " class unknown, _id:%d", dp->class_id);
	}
	seq_putc(m, '\n');
	return 0;
}

/*
 * The prefix of a printed line, in a 64-byte buffer: the thread ID (or
 * "<intr>"), then the module, function and line, each followed by ':',
 * then one space.
 */
#define PREFIX_SIZE 64

static char *__dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	int pos_after_tid;
	int pos = 0;

	if (desc->flags & _DPRINTK_FLAGS_INCL_TID) {
		if (in_interrupt())
			pos += snprintf(buf + pos, PREFIX_SIZE - pos, "<intr> ");
		else
			pos += snprintf(buf + pos, PREFIX_SIZE - pos, "[%d] ", task_pid_vnr(current));
	}
	pos_after_tid = pos;
	if (pos < PREFIX_SIZE && (desc->flags & _DPRINTK_FLAGS_INCL_MODNAME))
		pos += snprintf(buf + pos, PREFIX_SIZE - pos, "%s:", desc->modname);
	if (pos < PREFIX_SIZE && (desc->flags & _DPRINTK_FLAGS_INCL_FUNCNAME))
		pos += snprintf(buf + pos, PREFIX_SIZE - pos, "%s:", desc->function);
	if (pos < PREFIX_SIZE && (desc->flags & _DPRINTK_FLAGS_INCL_LINENO))
		pos += snprintf(buf + pos, PREFIX_SIZE - pos, "%d:", desc->lineno);
	if (pos - pos_after_tid && pos < PREFIX_SIZE)
		pos += snprintf(buf + pos, PREFIX_SIZE - pos, " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';

	return buf;
}

void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...)
{
	va_list args;
	struct va_format vaf;
	char buf[PREFIX_SIZE] = "";

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;

	if (descriptor->flags & _DPRINTK_FLAGS_INCL_ANY)
		__dynamic_emit_prefix(descriptor, buf);
	printk(KERN_DEBUG "%s%pV", buf, &vaf);

	va_end(args);
}

/* Registration of a module's (or the image's) sites and class maps. */
int ddebug_add_module(struct _ddebug_info *di, const char *modname)
{
	struct ddebug_table *dt;
	int nclasses = 0;

	if (!di->num_descs) {
		v3pr_info(" skip %s\n", modname);
		return 0;
	}

	dt = (struct ddebug_table *)kzalloc(sizeof(*dt), GFP_KERNEL);
	if (!dt) {
		pr_err("error adding module: %s\n", modname);
		return -ENOMEM;
	}
	/* Neither the name nor the sites are copied: they live as long as the module. */
	dt->mod_name = modname;
	dt->ddebugs = di->descs;
	dt->num_ddebugs = di->num_descs;

	INIT_LIST_HEAD(&dt->link);
	INIT_LIST_HEAD(&dt->maps);

	for (unsigned int i = 0; i < di->num_classes; i++) {
		struct ddebug_class_map *cm = &di->classes[i];

		if (strcmp(cm->mod_name, modname))
			continue;
		v2pr_info("class[%d]: module:%s base:%d len:%d ty:%d\n", i, modname, cm->base, cm->length,
			  cm->map_type);
		for (int j = 0; j < cm->length; j++)
			v3pr_info(" %d: %d %s\n", j + cm->base, j, cm->class_names[j]);
		list_add(&cm->link, &dt->maps);
		nclasses++;
	}
	if (nclasses)
		v2pr_info("module:%s attached %d classes\n", modname, nclasses);

	{
		mutex_guard g(&ddebug_lock);
		list_add_tail(&dt->link, &ddebug_tables);
	}

	vpr_info("%3u debug prints in module %s\n", di->num_descs, modname);
	return 0;
}

/* Removes the table registered under exactly this name pointer. */
int ddebug_remove_module(const char *mod_name)
{
	struct ddebug_table *dt, *nextdt;
	int ret = -ENOENT;

	mutex_guard g(&ddebug_lock);
	list_for_each_entry_safe(dt, nextdt, &ddebug_tables, link) {
		if (dt->mod_name == mod_name) {
			list_del_init(&dt->link);
			kfree(dt);
			ret = 0;
			break;
		}
	}
	return ret;
}

/*
 * "dyndbg" parameters: 'MODULE.dyndbg=QUERY' (or a module's own "dyndbg")
 * runs QUERY for that module; no value means "+p". Failing queries never
 * fail the boot or the module load.
 */
static int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char plus_p[] = "+p";
	char *sep;

	sep = strchr(param, '.');
	if (sep) {
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;

	ddebug_exec_queries(val ? val : plus_p, modname);
	return 0;
}

int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *unused, void *arg)
{
	vpr_info("%s=\"%s\"\n", param, val);
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module)
{
	vpr_info("module: %s %s=\"%s\"\n", module, param, val);
	return ddebug_dyndbg_param_cb(param, val, module, -ENOENT);
}

/* The option is only accepted here; dynamic_debug_init() applies it once the sites exist. */
static int __init dyndbg_setup(char *str)
{
	return 1;
}
__setup("dyndbg=", dyndbg_setup);

/* The image's sites, collected by the build into one section sorted by module. */
extern struct _ddebug __start___dyndbg[] __attribute__((weak));
extern struct _ddebug __stop___dyndbg[] __attribute__((weak));

int __init dynamic_debug_init(void)
{
	struct _ddebug *iter, *iter_mod_start;
	int ret, n = 0, mod_ct = 0, mod_sites = 0;
	const char *modname;
	char *cmdline;
	struct _ddebug_info di = {};

	if (&__start___dyndbg[0] == &__stop___dyndbg[0]) {
		pr_warn("_ddebug table is empty in a CONFIG_DYNAMIC_DEBUG build\n");
		return 1;
	}

	iter = iter_mod_start = __start___dyndbg;
	modname = iter->modname;

	for (; iter < __stop___dyndbg; iter++, n++, mod_sites++) {
		if (strcmp(modname, iter->modname)) {
			mod_ct++;
			di.num_descs = mod_sites;
			di.descs = iter_mod_start;
			ret = ddebug_add_module(&di, modname);
			if (ret)
				goto out_err;

			mod_sites = 0;
			modname = iter->modname;
			iter_mod_start = iter;
		}
	}
	di.num_descs = mod_sites;
	di.descs = iter_mod_start;
	ret = ddebug_add_module(&di, modname);
	if (ret)
		goto out_err;

	ddebug_init_success = true;
	vpr_info("%d prdebugs in %d modules, %d KiB in ddebug tables, %d kiB in __dyndbg section\n", n, mod_ct,
		 (int)((mod_ct * sizeof(struct ddebug_table)) >> 10), (int)((n * sizeof(struct _ddebug)) >> 10));

	/* Queries given at boot take effect now that the sites exist. */
	if (!saved_command_line)
		return 0;
	cmdline = kstrdup(saved_command_line, GFP_KERNEL);
	if (!cmdline)
		return -ENOMEM;
	parse_args("dyndbg params", cmdline, nullptr, 0, 0, 0, nullptr, ddebug_dyndbg_boot_param_cb);
	kfree(cmdline);
	return 0;

out_err:
	{
		struct ddebug_table *dt, *next;
		mutex_guard g(&ddebug_lock);

		list_for_each_entry_safe(dt, next, &ddebug_tables, link) {
			list_del_init(&dt->link);
			kfree(dt);
		}
	}
	return 0;
}
early_initcall(dynamic_debug_init);
