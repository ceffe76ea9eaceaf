/* Objects, parameters and fixture of the resizable hash table tests. */
#ifndef _VATOK_TESTS_RHASHTABLE_FIXTURE_H
#define _VATOK_TESTS_RHASHTABLE_FIXTURE_H

#include <vatok/rhashtable.h>

#include "containers_fixture.h"

namespace {

struct obj {
	u32 key;
	struct rhash_head node;
	struct rhlist_head list;
};

const struct rhashtable_params params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct obj, key),
	.head_offset = offsetof(struct obj, node),
};

const struct rhashtable_params list_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct obj, key),
	.head_offset = offsetof(struct obj, list),
};

class RhashtableTest : public ContainersTest {
protected:
	struct obj *make(u32 key)
	{
		objs.push_back(std::make_unique<struct obj>());
		objs.back()->key = key;
		return objs.back().get();
	}
	std::vector<std::unique_ptr<struct obj>> objs;
};

} // namespace

#endif
