/*
 * Host stand-ins for the module loader: per-module reference counts that
 * refuse modules going away, and __request_module recording each request
 * and running a test-supplied "loader". Weak, so that a fuller stand-in
 * elsewhere in the shim takes precedence.
 */
#include <vatok/errno.h>
#include <vatok/module.h>
#include <vatok_host/module.h>

#undef vsnprintf

namespace {

std::mutex module_mutex;
std::map<const struct module *, int> refs;
std::vector<std::string> requests;
std::function<int(const std::string &)> loader;

} // namespace

namespace vatok_host {

int module_refs(const struct module *mod)
{
	std::lock_guard<std::mutex> g(module_mutex);
	auto it = refs.find(mod);
	return it == refs.end() ? 0 : it->second;
}

std::vector<std::string> take_module_requests()
{
	std::lock_guard<std::mutex> g(module_mutex);
	return std::exchange(requests, {});
}

void set_module_loader(std::function<int(const std::string &)> fn)
{
	std::lock_guard<std::mutex> g(module_mutex);
	loader = std::move(fn);
}

} // namespace vatok_host

__attribute__((weak)) bool try_module_get(struct module *module)
{
	if (!module)
		return true;
	if (module->state == MODULE_STATE_GOING)
		return false;
	std::lock_guard<std::mutex> g(module_mutex);
	refs[module]++;
	return true;
}

__attribute__((weak)) void module_put(struct module *module)
{
	if (!module)
		return;
	std::lock_guard<std::mutex> g(module_mutex);
	refs[module]--;
}

__attribute__((weak)) int __request_module(bool wait, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	std::function<int(const std::string &)> fn;

	(void)wait;
	va_start(ap, fmt);
	::vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	{
		std::lock_guard<std::mutex> g(module_mutex);
		requests.push_back(name);
		fn = loader;
	}
	/* The loader runs unlocked: it registers algorithms, which may pin modules. */
	return fn ? fn(name) : -ENOENT;
}
