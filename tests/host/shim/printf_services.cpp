/*
 * Host stand-ins for the services the printer and the string helpers call:
 * symbol names from a table the test fills, a switchable random generator,
 * interrupt context and privileges of "the current task", calendar time,
 * clock and firmware-node names, flag-name tables, and the string
 * duplicators of the memory allocators.
 */
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/sprintf.h>
#include <vatok_host/printf.h>

#include "../../../lib/vsprintf_services.h"

#undef snprintf
#undef memcpy
#undef strlen

namespace {

struct sym {
	unsigned long size;
	std::string name, module;
};
std::mutex sym_mutex;
std::map<unsigned long, sym> symbols;
std::atomic<bool> rng_ready{false};
thread_local bool hardirq;
std::atomic<bool> syslog_capable{true};
std::atomic<bool> setid{false};
std::mt19937_64 rng_engine(12345);
std::mutex rng_mutex;

int lookup(char *buffer, unsigned long address, bool offset, unsigned long shown_from)
{
	std::lock_guard<std::mutex> g(sym_mutex);
	auto it = symbols.upper_bound(address);
	if (it != symbols.begin()) {
		--it;
		if (address < it->first + it->second.size) {
			std::string text = it->second.name;
			if (offset) {
				char tmp[64];
				::snprintf(tmp, sizeof(tmp), "+%#lx/%#lx", shown_from - it->first, it->second.size);
				text += tmp;
			}
			if (!it->second.module.empty())
				text += " [" + it->second.module + "]";
			::memcpy(buffer, text.c_str(), text.size() + 1);
			return (int)text.size();
		}
	}
	return ::snprintf(buffer, KSYM_SYMBOL_LEN, "0x%lx", shown_from);
}

} // namespace

namespace vatok_host {

void add_symbol(unsigned long addr, unsigned long size, const std::string &name, const std::string &module)
{
	std::lock_guard<std::mutex> g(sym_mutex);
	symbols[addr] = sym{size, name, module};
}

void clear_symbols()
{
	std::lock_guard<std::mutex> g(sym_mutex);
	symbols.clear();
}

void set_rng_ready(bool ready)
{
	rng_ready = ready;
}

void set_hardirq(bool in_irq)
{
	hardirq = in_irq;
}

void set_syslog_capable(bool capable)
{
	syslog_capable = capable;
}

void set_setid(bool differs)
{
	setid = differs;
}

} // namespace vatok_host

int sprint_symbol(char *buffer, unsigned long address)
{
	return lookup(buffer, address, true, address);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return sprint_symbol(buffer, address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return lookup(buffer, address, false, address);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return lookup(buffer, address - 1, true, address);
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return sprint_backtrace(buffer, address);
}

bool in_hardirq(void)
{
	return hardirq;
}

bool in_serving_softirq(void)
{
	return false;
}

bool in_nmi(void)
{
	return false;
}

struct task_struct *get_current(void)
{
	return nullptr;
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return cap == CAP_SYSLOG && syslog_capable;
}

uid_t current_uid(void)
{
	return 1000;
}

uid_t current_euid(void)
{
	return setid ? 0 : 1000;
}

gid_t current_gid(void)
{
	return 1000;
}

gid_t current_egid(void)
{
	return 1000;
}

__attribute__((weak)) bool rng_is_initialized(void)
{
	return rng_ready;
}

__attribute__((weak)) int wait_for_random_bytes(void)
{
	return 0;
}

__attribute__((weak)) void get_random_bytes(void *buf, size_t len)
{
	std::lock_guard<std::mutex> g(rng_mutex);
	unsigned char *p = (unsigned char *)buf;
	for (size_t i = 0; i < len; i++)
		p[i] = (unsigned char)rng_engine();
}

/* Days since 1970-01-01 to a civil date (proleptic Gregorian). */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	long long secs = totalsecs + offset;
	long long days = secs / 86400, rem = secs % 86400;
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	result->tm_hour = rem / 3600;
	result->tm_min = rem % 3600 / 60;
	result->tm_sec = rem % 60;
	result->tm_wday = (int)(((days % 7) + 11) % 7);
	long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
	long long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	long long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
	long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
	y += m <= 2;
	result->tm_mday = (int)d;
	result->tm_mon = (int)m - 1;
	result->tm_year = y - 1900;
	bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
	static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	result->tm_yday = cum[m - 1] + (int)d - 1 + (leap && m > 2);
}

const char *__clk_get_name(const struct clk *clk)
{
	return clk ? (const char *)clk : nullptr;
}

const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return fwnode->name;
}

const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return fwnode->prefix;
}

unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	unsigned int n = 0;
	for (const struct fwnode_handle *p = fwnode->parent; p; p = p->parent)
		n++;
	return n;
}

struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	while (depth--)
		fwnode = fwnode->parent;
	fwnode->refs++;
	return fwnode;
}

void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	fwnode->refs--;
}

const struct trace_print_flags pageflag_names[] = {
	{1UL << 0, "locked"}, {1UL << 1, "waiters"}, {1UL << 2, "referenced"}, {1UL << 3, "uptodate"},
	{1UL << 4, "dirty"}, {1UL << 5, "lru"}, {0, nullptr},
};
const struct trace_print_flags vmaflag_names[] = {
	{1UL << 0, "read"}, {1UL << 1, "write"}, {1UL << 2, "exec"}, {1UL << 3, "shared"}, {0, nullptr},
};
const struct trace_print_flags gfpflag_names[] = {
	{0x400 | 0x800, "GFP_KERNEL_TEST"}, {0x1, "__GFP_DMA"}, {0x2, "__GFP_HIGHMEM"}, {0x400, "__GFP_IO"},
	{0, nullptr},
};

/* Memory allocators: duplicating strings. */
char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = ::strlen(s) + 1;
	char *p = (char *)kmalloc(len, gfp);
	if (p)
		::memcpy(p, s, len);
	return p;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = ::strnlen(s, max);
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p) {
		::memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

void *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p) {
		::memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

/* No read-only kernel data on the host: every string is copied. */
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	kfree(x);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return __kmalloc(size, flags);
}

int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	static const char args[] = "prog\0-v\0a\tb\0";
	int n = std::min<int>(buflen, sizeof(args) - 1);
	::memcpy(buffer, args, n);
	return n;
}

char *file_path(struct file *file, char *buf, int buflen)
{
	return (char *)file;
}

int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	return 0;
}
