/*
 * The ID-map text parser on arbitrary input: it must never accept a map
 * that breaks its own rules (a wrapping or empty range, overlapping
 * extents, more than 340 extents), and translation over whatever it
 * accepts must agree with a plain scan of the extents.
 */
#include <vatok/user_namespace.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct uid_gid_map map;
	std::vector<char> text(data, data + size);

	if (size >= 4096)
		return 0;
	text.push_back('\0');
	if (parse_id_map(text.data(), &map) != 0)
		return 0;
	if (map.nr_extents == 0 || map.nr_extents > UID_GID_MAP_MAX_EXTENTS)
		abort();
	std::vector<uid_gid_extent> ext;
	for (unsigned i = 0; i < map.nr_extents; i++)
		ext.push_back(map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? map.extent[i] : map.forward[i]);
	for (auto &e : ext) {
		if (e.count == 0 || e.first + e.count <= e.first || e.lower_first + e.count <= e.lower_first)
			abort();
	}
	for (size_t i = 0; i < ext.size(); i++)
		for (size_t j = i + 1; j < ext.size(); j++) {
			auto &a = ext[i], &b = ext[j];
			if (a.first <= b.first + b.count - 1 && b.first <= a.first + a.count - 1)
				abort();
			if (a.lower_first <= b.lower_first + b.count - 1 && b.lower_first <= a.lower_first + a.count - 1)
				abort();
		}
	if (sort_idmaps(&map) != 0) {
		free_id_map(&map);
		return 0;
	}
	for (auto &e : ext) {
		u32 probes[] = { e.first, e.first + e.count - 1, e.first + e.count / 2 };
		for (u32 id : probes) {
			if (map_id_down(&map, id) != id - e.first + e.lower_first)
				abort();
			if (map_id_up(&map, id - e.first + e.lower_first) != id)
				abort();
		}
	}
	free_id_map(&map);
	return 0;
}
