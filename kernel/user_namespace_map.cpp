/*
 * ID maps: translation between a namespace's IDs and its parent's (the
 * kernel IDs, once a map is installed), and the parser of the map text
 * written to uid_map, gid_map and projid_map. Readers take no lock: a map
 * becomes visible only through its extent count, stored after the
 * extents.
 */
#include <vatok/bsearch.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/kstrtox.h>
#include <vatok/slab.h>
#include <vatok/sort.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

int overflowuid = DEFAULT_OVERFLOWUID;
int overflowgid = DEFAULT_OVERFLOWGID;
int fs_overflowuid = DEFAULT_OVERFLOWUID;
int fs_overflowgid = DEFAULT_OVERFLOWGID;

struct idmap_key {
	bool map_up; /* translating upwards: compare against lower_first */
	u32 id;
	u32 count;
};

static int cmp_map_id(const void *k, const void *e)
{
	const struct idmap_key *key = (const struct idmap_key *)k;
	const struct uid_gid_extent *el = (const struct uid_gid_extent *)e;
	u32 first, last, id2;

	id2 = key->id + key->count - 1;
	first = key->map_up ? el->lower_first : el->first;
	last = first + el->count - 1;
	if (key->id >= first && key->id <= last && (id2 >= first && id2 <= last))
		return 0;
	if (key->id < first || id2 < first)
		return -1;
	return 1;
}

static struct uid_gid_extent *map_id_range_down_max(unsigned extents, struct uid_gid_map *map, u32 id, u32 count)
{
	struct idmap_key key = { .map_up = false, .id = id, .count = count };

	return (struct uid_gid_extent *)bsearch(&key, map->forward, extents, sizeof(struct uid_gid_extent),
						cmp_map_id);
}

static struct uid_gid_extent *map_id_range_down_base(unsigned extents, struct uid_gid_map *map, u32 id, u32 count)
{
	u32 id2 = id + count - 1;

	for (unsigned idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].first;
		u32 last = first + map->extent[idx].count - 1;

		if (id >= first && id <= last && (id2 >= first && id2 <= last))
			return &map->extent[idx];
	}
	return nullptr;
}

u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	struct uid_gid_extent *extent;
	unsigned extents = smp_load_acquire(&map->nr_extents);

	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_range_down_base(extents, map, id, count);
	else
		extent = map_id_range_down_max(extents, map, id, count);
	if (extent)
		return (id - extent->first) + extent->lower_first;
	return (u32)-1;
}

u32 map_id_down(struct uid_gid_map *map, u32 id)
{
	return map_id_range_down(map, id, 1);
}

static struct uid_gid_extent *map_id_up_base(unsigned extents, struct uid_gid_map *map, u32 id)
{
	for (unsigned idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].lower_first;
		u32 last = first + map->extent[idx].count - 1;

		if (id >= first && id <= last)
			return &map->extent[idx];
	}
	return nullptr;
}

static struct uid_gid_extent *map_id_up_max(unsigned extents, struct uid_gid_map *map, u32 id)
{
	struct idmap_key key = { .map_up = true, .id = id, .count = 1 };

	return (struct uid_gid_extent *)bsearch(&key, map->reverse, extents, sizeof(struct uid_gid_extent),
						cmp_map_id);
}

u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	struct uid_gid_extent *extent;
	unsigned extents = smp_load_acquire(&map->nr_extents);

	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_up_base(extents, map, id);
	else
		extent = map_id_up_max(extents, map, id);
	if (extent)
		return (id - extent->lower_first) + extent->first;
	return (u32)-1;
}

kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	return KUIDT_INIT(map_id_down(&ns->uid_map, uid));
}

uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, __kuid_val(kuid));
}

uid_t from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	uid_t uid = from_kuid(targ, kuid);

	if (uid == (uid_t)-1)
		uid = (uid_t)overflowuid;
	return uid;
}

kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	return KGIDT_INIT(map_id_down(&ns->gid_map, gid));
}

gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, __kgid_val(kgid));
}

gid_t from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	gid_t gid = from_kgid(targ, kgid);

	if (gid == (gid_t)-1)
		gid = (gid_t)overflowgid;
	return gid;
}

kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid)
{
	return (kprojid_t){ map_id_down(&ns->projid_map, projid) };
}

projid_t from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, kprojid.val);
}

projid_t from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	projid_t projid = from_kprojid(targ, kprojid);

	if (projid == (projid_t)-1)
		projid = OVERFLOW_PROJID;
	return projid;
}

static int cmp_extents_forward(const void *a, const void *b)
{
	const struct uid_gid_extent *e1 = (const struct uid_gid_extent *)a;
	const struct uid_gid_extent *e2 = (const struct uid_gid_extent *)b;

	if (e1->first < e2->first)
		return -1;
	if (e1->first > e2->first)
		return 1;
	return 0;
}

static int cmp_extents_reverse(const void *a, const void *b)
{
	const struct uid_gid_extent *e1 = (const struct uid_gid_extent *)a;
	const struct uid_gid_extent *e2 = (const struct uid_gid_extent *)b;

	if (e1->lower_first < e2->lower_first)
		return -1;
	if (e1->lower_first > e2->lower_first)
		return 1;
	return 0;
}

int sort_idmaps(struct uid_gid_map *map)
{
	if (map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return 0;
	sort(map->forward, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_forward, nullptr);
	map->reverse = (struct uid_gid_extent *)kmemdup(map->forward, map->nr_extents * sizeof(struct uid_gid_extent),
							GFP_KERNEL);
	if (!map->reverse)
		return -ENOMEM;
	sort(map->reverse, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_reverse, nullptr);
	return 0;
}

void free_id_map(struct uid_gid_map *map)
{
	if (map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
		map->forward = map->reverse = nullptr;
	}
}

/* Whether extent overlaps, on either side, one already in new_map. */
static bool mappings_overlap(struct uid_gid_map *new_map, struct uid_gid_extent *extent)
{
	u32 upper_first = extent->first, lower_first = extent->lower_first;
	u32 upper_last = upper_first + extent->count - 1, lower_last = lower_first + extent->count - 1;

	for (unsigned idx = 0; idx < new_map->nr_extents; idx++) {
		struct uid_gid_extent *prev = new_map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ?
						      &new_map->extent[idx] : &new_map->forward[idx];
		u32 prev_upper_first = prev->first, prev_lower_first = prev->lower_first;
		u32 prev_upper_last = prev_upper_first + prev->count - 1;
		u32 prev_lower_last = prev_lower_first + prev->count - 1;

		if (upper_first <= prev_upper_last && upper_last >= prev_upper_first)
			return true;
		if (lower_first <= prev_lower_last && lower_last >= prev_lower_first)
			return true;
	}
	return false;
}

static int insert_extent(struct uid_gid_map *map, struct uid_gid_extent *extent)
{
	struct uid_gid_extent *dest;

	if (map->nr_extents == UID_GID_MAP_MAX_BASE_EXTENTS) {
		struct uid_gid_extent *forward =
			(struct uid_gid_extent *)kmalloc_array(UID_GID_MAP_MAX_EXTENTS, sizeof(*forward), GFP_KERNEL);

		if (!forward)
			return -ENOMEM;
		/* Move the inline extents into the array before the union is reused. */
		memcpy(forward, map->extent, map->nr_extents * sizeof(map->extent[0]));
		map->forward = forward;
		map->reverse = nullptr;
	}
	if (map->nr_extents < UID_GID_MAP_MAX_BASE_EXTENTS)
		dest = &map->extent[map->nr_extents];
	else
		dest = &map->forward[map->nr_extents];
	*dest = *extent;
	map->nr_extents++;
	return 0;
}

/* An unsigned decimal at *pos into *val, advancing *pos: false when there is none or it overflows. */
static bool parse_u32(char **pos, u32 *val)
{
	char *p = *pos, *start = p;
	unsigned long long v = 0;

	while (*p >= '0' && *p <= '9') {
		v = v * 10 + (unsigned)(*p - '0');
		if (v > 0xffffffffULL)
			return false;
		p++;
	}
	if (p == start)
		return false;
	*val = (u32)v;
	*pos = p;
	return true;
}

static char *skip_blanks(char *p)
{
	while (*p == ' ')
		p++;
	return p;
}

int parse_id_map(char *kbuf, struct uid_gid_map *new_map)
{
	char *pos, *next_line;
	int ret = -EINVAL;

	memset(new_map, 0, sizeof(*new_map));
	for (pos = kbuf; pos; pos = next_line) {
		struct uid_gid_extent extent;

		next_line = strchr(pos, '\n');
		if (next_line) {
			*next_line = '\0';
			next_line++;
			/* A final empty line ends the text. */
			if (*next_line == '\0')
				next_line = nullptr;
		}

		pos = skip_blanks(pos);
		if (!parse_u32(&pos, &extent.first) || *pos != ' ')
			goto out;
		pos = skip_blanks(pos);
		if (!parse_u32(&pos, &extent.lower_first) || *pos != ' ')
			goto out;
		pos = skip_blanks(pos);
		if (!parse_u32(&pos, &extent.count))
			goto out;
		pos = skip_blanks(pos);
		if (*pos != '\0')
			goto out;

		if (extent.first == (u32)-1 || extent.lower_first == (u32)-1)
			goto out;
		/* A range that wraps (or a count of 0) is refused. */
		if ((extent.first + extent.count) <= extent.first)
			goto out;
		if ((extent.lower_first + extent.count) <= extent.lower_first)
			goto out;
		if (mappings_overlap(new_map, &extent))
			goto out;
		if (new_map->nr_extents + 1 == UID_GID_MAP_MAX_EXTENTS && next_line != nullptr)
			goto out;
		ret = insert_extent(new_map, &extent);
		if (ret < 0)
			goto out;
		ret = -EINVAL;
	}
	if (new_map->nr_extents == 0)
		goto out;
	return 0;
out:
	free_id_map(new_map);
	new_map->nr_extents = 0;
	return ret;
}
