/*
 * Host stand-in for the sysfs directory tree kobjects ask for: one entry
 * per added object under its parent (or the root), names unique within a
 * directory, node references counted so tests can see them balance.
 */
#include <vatok/errno.h>
#include <vatok/kobject.h>
#include <vatok/sysfs.h>

#include <vatok_host/sysfs.h>

struct kernfs_node {
	int refs;
};

namespace {

std::mutex sysfs_lock;
/* Directory (parent object, null for the root) -> names -> object. */
std::map<const struct kobject *, std::map<std::string, struct kobject *>> dirs;
std::atomic<int> fail_next_create{ 0 };

} // namespace

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	std::lock_guard<std::mutex> g(sysfs_lock);
	if (fail_next_create) {
		int err = fail_next_create.exchange(0);
		return err;
	}
	auto &dir = dirs[kobj->parent];
	if (dir.count(kobj->name))
		return -EEXIST;
	dir[kobj->name] = kobj;
	kobj->sd = new kernfs_node{ 1 };
	return 0;
}

void sysfs_remove_dir(struct kobject *kobj)
{
	std::lock_guard<std::mutex> g(sysfs_lock);
	for (auto &d : dirs)
		for (auto it = d.second.begin(); it != d.second.end(); ++it)
			if (it->second == kobj) {
				d.second.erase(it);
				break;
			}
	if (kobj->sd && --kobj->sd->refs == 0)
		delete kobj->sd;
	kobj->sd = nullptr;
}

int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	std::lock_guard<std::mutex> g(sysfs_lock);
	auto &dir = dirs[kobj->parent];
	if (dir.count(new_name))
		return -EEXIST;
	dir.erase(kobj->name);
	dir[new_name] = kobj;
	return 0;
}

int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns)
{
	std::lock_guard<std::mutex> g(sysfs_lock);
	auto &to = dirs[new_parent];
	if (to.count(kobj->name))
		return -EEXIST;
	dirs[kobj->parent].erase(kobj->name);
	to[kobj->name] = kobj;
	return 0;
}

int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return 0;
}

void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
}

void sysfs_enable_ns(struct kernfs_node *kn)
{
}

void kernfs_get(struct kernfs_node *kn)
{
	if (kn)
		kn->refs++;
}

void kernfs_put(struct kernfs_node *kn)
{
	if (kn && --kn->refs == 0)
		delete kn;
}

std::vector<std::string> vatok_host::sysfs_list(const struct kobject *dir)
{
	std::lock_guard<std::mutex> g(sysfs_lock);
	std::vector<std::string> names;
	for (auto &e : dirs[dir])
		names.push_back(e.first);
	return names;
}

void vatok_host::sysfs_fail_next_create(int err)
{
	fail_next_create = err;
}
