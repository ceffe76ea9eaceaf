/*
 * Supplementary group lists: the record, allocated in one piece, and its
 * sorted order, which makes a membership test a binary search. A list
 * installed in credentials never changes.
 */
#include <vatok/cred.h>
#include <vatok/slab.h>
#include <vatok/sort.h>

struct group_info *groups_alloc(int gidsetsize)
{
	struct group_info *gi;
	size_t len = sizeof(struct group_info) + sizeof(kgid_t) * (size_t)gidsetsize;

	gi = (struct group_info *)kvmalloc(len, GFP_KERNEL);
	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

void groups_free(struct group_info *group_info)
{
	kvfree(group_info);
}

static int gid_cmp(const void *_a, const void *_b)
{
	kgid_t a = *(const kgid_t *)_a;
	kgid_t b = *(const kgid_t *)_b;

	return gid_gt(a, b) - gid_lt(a, b);
}

void groups_sort(struct group_info *group_info)
{
	sort(group_info->gid, (size_t)group_info->ngroups, sizeof(*group_info->gid), gid_cmp, nullptr);
}

int groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return 0;
	left = 0;
	right = (unsigned int)group_info->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;

		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return 1;
	}
	return 0;
}
