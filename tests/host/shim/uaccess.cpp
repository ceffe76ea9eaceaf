/*
 * Host stand-in for the architecture's user-access primitives: the access
 * window is counted, and the copy primitive stops at ranges the test marked
 * as faulting, returning the bytes not copied.
 */
#include <sys/mman.h>
#include <vatok/uaccess.h>
#include <vatok/slab.h>
#include <vatok/err.h>
#include <vatok_host/uaccess.h>

#undef memcpy
#undef memset

namespace {

std::mutex fault_mutex;
std::vector<std::pair<uintptr_t, uintptr_t>> faults;
thread_local int window_depth;
std::atomic<int> violations{0};
std::atomic<int> open_windows{0};

bool faults_at(uintptr_t addr)
{
	std::lock_guard<std::mutex> g(fault_mutex);
	for (auto &f : faults)
		if (addr >= f.first && addr < f.second)
			return true;
	return false;
}

} // namespace

namespace vatok_host {

void uaccess_add_fault(const void *start, size_t len)
{
	std::lock_guard<std::mutex> g(fault_mutex);
	faults.emplace_back((uintptr_t)start, (uintptr_t)start + len);
}

void uaccess_clear_faults()
{
	std::lock_guard<std::mutex> g(fault_mutex);
	faults.clear();
}

int uaccess_window_violations()
{
	return violations.load();
}

int uaccess_open_windows()
{
	return open_windows.load();
}

user_pages::user_pages(size_t mapped_pages) : mapped(mapped_pages * 4096)
{
	void *p = mmap(nullptr, mapped + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		abort();
	base = (char *)p;
	mprotect(base + mapped, 4096, PROT_NONE);
	uaccess_add_fault(base + mapped, 4096);
}

user_pages::~user_pages()
{
	{
		std::lock_guard<std::mutex> g(fault_mutex);
		uintptr_t start = (uintptr_t)(base + mapped);
		faults.erase(std::remove_if(faults.begin(), faults.end(),
					    [&](auto &f) { return f.first == start; }),
			     faults.end());
	}
	munmap(base, mapped + 4096);
}

char *user_pages::place_at_end(const void *data, size_t len)
{
	char *dst = fault_start() - len;
	::memcpy(dst, data, len);
	return dst;
}

} // namespace vatok_host

void __uaccess_begin(void)
{
	window_depth++;
	open_windows++;
}

void __uaccess_end(void)
{
	window_depth--;
	open_windows--;
}

/* Byte by byte, so that a copy stops exactly at the first faulting byte. */
__attribute__((no_sanitize("address"))) unsigned long copy_user_generic_unrolled(void *to, const void *from,
										    unsigned long n)
{
	if (window_depth <= 0)
		violations++;
	volatile char *d = (volatile char *)to;
	const volatile char *s = (const volatile char *)from;
	for (unsigned long i = 0; i < n; i++) {
		if (faults_at((uintptr_t)(s + i)) || faults_at((uintptr_t)(d + i)))
			return n - i;
		d[i] = s[i];
	}
	return 0;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}
