/* A symbol table for host tests: the ranges a test declares to be functions in kernel text. */
#include <vatok/kallsyms.h>

#include <vatok_host/kallsyms.h>

namespace {
struct sym {
	unsigned long size;
	std::string name;
};
std::mutex lock;
std::map<unsigned long, sym> syms;	/* by start address */

const std::pair<const unsigned long, sym> *find(unsigned long addr)
{
	auto it = syms.upper_bound(addr);
	if (it == syms.begin())
		return nullptr;
	--it;
	return addr < it->first + it->second.size ? &*it : nullptr;
}
} // namespace

int kernel_text_address(unsigned long addr)
{
	std::lock_guard<std::mutex> g(lock);
	return find(addr) != nullptr;
}

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	std::lock_guard<std::mutex> g(lock);
	auto s = find(addr);
	if (!s)
		return false;
	*symbolsize = s->second.size;
	*offset = addr - s->first;
	return true;
}

namespace vatok_host {

void kallsyms_add(unsigned long start, unsigned long size, const std::string &name)
{
	std::lock_guard<std::mutex> g(lock);
	syms[start] = { size, name };
}

void kallsyms_clear()
{
	std::lock_guard<std::mutex> g(lock);
	syms.clear();
}

} // namespace vatok_host

/* Module notifications: tests play the loader through vatok_host::module_notify. */
#include <vatok/module.h>
#include <vatok/notifier.h>

namespace {
std::vector<notifier_block *> module_chain;
}

int register_module_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::mutex> g(lock);
	module_chain.push_back(nb);
	return 0;
}

int unregister_module_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::mutex> g(lock);
	module_chain.erase(std::remove(module_chain.begin(), module_chain.end(), nb), module_chain.end());
	return 0;
}

namespace vatok_host {

void module_notify(struct module *mod, int state)
{
	std::vector<notifier_block *> nbs;
	{
		std::lock_guard<std::mutex> g(lock);
		nbs = module_chain;
	}
	for (notifier_block *nb : nbs)
		nb->notifier_call(nb, (unsigned long)state, mod);
}

} // namespace vatok_host

namespace {
std::set<void *> foreign_functions;
} // namespace

void vatok_host::kallsyms_mark_foreign(void *fn)
{
	std::lock_guard<std::mutex> g(lock);
	foreign_functions.insert(fn);
}

/* Host callbacks count as kernel text unless a test marks them foreign. */
bool func_ptr_is_kernel_text(void *ptr)
{
	std::lock_guard<std::mutex> g(lock);
	return !foreign_functions.count(ptr);
}
