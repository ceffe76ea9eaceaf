/*
 * Host stand-in for device-managed resources. A device is an opaque token;
 * its records are kept in a list per token and released newest first.
 */
#include <vatok/device.h>
#include <vatok/slab.h>
#include <vatok_host/device.h>

namespace {

struct devres_hdr {
	dr_release_t release;
	const char *name;
	alignas(16) unsigned char data[];
};

std::mutex devres_mutex;
std::map<struct device *, std::vector<devres_hdr *>> &devices()
{
	static auto *m = new std::map<struct device *, std::vector<devres_hdr *>>;
	return *m;
}

devres_hdr *hdr_of(void *res)
{
	return (devres_hdr *)((char *)res - offsetof(devres_hdr, data));
}

} // namespace

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	devres_hdr *dr = (devres_hdr *)kmalloc(sizeof(devres_hdr) + size, gfp | __GFP_ZERO);
	if (!dr)
		return nullptr;
	dr->release = release;
	dr->name = name;
	return dr->data;
}

void devres_add(struct device *dev, void *res)
{
	std::lock_guard<std::mutex> g(devres_mutex);
	devices()[dev].push_back(hdr_of(res));
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	std::lock_guard<std::mutex> g(devres_mutex);
	auto &list = devices()[dev];
	for (auto it = list.rbegin(); it != list.rend(); ++it) {
		if ((*it)->release == release && (!match || match(dev, (*it)->data, match_data)))
			return (*it)->data;
	}
	return nullptr;
}

void devres_free(void *res)
{
	if (res)
		kfree(hdr_of(res));
}

namespace vatok_host {

struct device *new_device()
{
	return (struct device *)new char(0);
}

void release_device(struct device *dev)
{
	std::vector<devres_hdr *> list;
	{
		std::lock_guard<std::mutex> g(devres_mutex);
		list = std::move(devices()[dev]);
		devices().erase(dev);
	}
	for (auto it = list.rbegin(); it != list.rend(); ++it) {
		(*it)->release(dev, (*it)->data);
		kfree(*it);
	}
	delete (char *)dev;
}

} // namespace vatok_host
