/*
 * The text search registry: registration rules, preparing by name with
 * and without on-demand loading, module pinning, and a search through
 * the linear block provider with a simple algorithm of the test's own.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/module.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/textsearch.h>
#include <vatok_host/module.h>
#include <vatok_host/shim.h>

namespace {

/* A naive algorithm: the pattern is kept after the configuration record. */
struct naive_priv {
	unsigned int len;
	u8 pattern[];
};

naive_priv *priv(struct ts_config *conf)
{
	return (naive_priv *)(conf + 1);
}

int inits, destroys, finishes;

struct ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	auto *conf = (struct ts_config *)kzalloc(sizeof(struct ts_config) + sizeof(naive_priv) + len, gfp);

	inits++;
	if (!conf)
		return (struct ts_config *)ERR_PTR(-ENOMEM);
	conf->flags = flags;
	priv(conf)->len = len;
	memcpy(priv(conf)->pattern, pattern, len);
	return conf;
}

/* Searches each block from the state's offset; matches across blocks are not needed here. */
unsigned int naive_find(struct ts_config *conf, struct ts_state *state)
{
	const u8 *data;
	unsigned int consumed = state->offset;
	unsigned int n = conf->get_next_block(consumed, &data, conf, state);
	naive_priv *p = priv(conf);

	for (unsigned int i = 0; n >= p->len && i <= n - p->len; i++) {
		if (!memcmp(data + i, p->pattern, p->len)) {
			state->offset = consumed + i + p->len;
			return consumed + i;
		}
	}
	return TS_NO_MATCH;
}

void naive_destroy(struct ts_config *)
{
	destroys++;
}

void *naive_get_pattern(struct ts_config *conf)
{
	return priv(conf)->pattern;
}

unsigned int naive_get_pattern_len(struct ts_config *conf)
{
	return priv(conf)->len;
}

struct module naive_module = {};

struct ts_ops naive_ops = {
	.name = "naive",
	.init = naive_init,
	.find = naive_find,
	.destroy = naive_destroy,
	.get_pattern = naive_get_pattern,
	.get_pattern_len = naive_get_pattern_len,
	.owner = &naive_module,
	.list = {},
};

struct ts_config *failing_init(const void *, unsigned int, gfp_t, int)
{
	return (struct ts_config *)ERR_PTR(-EPROTO);
}

struct ts_ops failing_ops = {
	.name = "failing",
	.init = failing_init,
	.find = naive_find,
	.destroy = nullptr,
	.get_pattern = naive_get_pattern,
	.get_pattern_len = naive_get_pattern_len,
	.owner = &naive_module,
	.list = {},
};

class TextSearch : public ::testing::Test {
protected:
	void SetUp() override
	{
		inits = destroys = finishes = 0;
		naive_module.state = MODULE_STATE_LIVE;
		ASSERT_EQ(textsearch_register(&naive_ops), 0);
		vatok_host::take_module_requests();
	}
	void TearDown() override
	{
		textsearch_unregister(&naive_ops);
		vatok_host::set_module_loader(nullptr);
		EXPECT_EQ(vatok_host::module_refs(&naive_module), 0);
	}
};

TEST_F(TextSearch, RegistrationRules)
{
	struct ts_ops dup = naive_ops;
	EXPECT_EQ(textsearch_register(&dup), -EEXIST);

	struct ts_ops incomplete = naive_ops;
	incomplete.name = "incomplete";
	incomplete.get_pattern = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);
	incomplete.get_pattern = naive_get_pattern;
	incomplete.init = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);

	struct ts_ops other = naive_ops;
	other.name = "other";
	EXPECT_EQ(textsearch_register(&other), 0);
	EXPECT_EQ(textsearch_unregister(&other), 0);
	EXPECT_EQ(textsearch_unregister(&other), -ENOENT);
}

TEST_F(TextSearch, FindsAndMisses)
{
	struct ts_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &naive_ops);
	EXPECT_EQ(vatok_host::module_refs(&naive_module), 1) << "the module is pinned";
	conf->finish = [](struct ts_config *, struct ts_state *) { finishes++; };

	struct ts_state state;
	const char hay[] = "hay needle hay needle";
	EXPECT_EQ(textsearch_find_continuous(conf, &state, hay, strlen(hay)), 4u);
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "no match here", 13), TS_NO_MATCH);
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "", 0), TS_NO_MATCH);
	EXPECT_EQ(finishes, 3);

	const u8 *data = nullptr;
	struct ts_linear_state *st = (struct ts_linear_state *)state.cb;
	st->data = hay;
	st->len = 21;
	EXPECT_EQ(get_linear_data(4, &data, conf, &state), 17u);
	EXPECT_EQ((const char *)data, hay + 4);
	EXPECT_EQ(get_linear_data(21, &data, conf, &state), 0u);

	textsearch_destroy(conf);
	EXPECT_EQ(destroys, 1);
}

TEST_F(TextSearch, PrepareErrors)
{
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 0, GFP_KERNEL, 0)), -EINVAL);
	EXPECT_EQ(inits, 0);

	/* Unknown without autoload: no module request. */
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_TRUE(vatok_host::take_module_requests().empty());

	/* Autoload: one request for ts_<name>, then -ENOENT if nothing registered. */
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "x", 1, GFP_KERNEL, TS_MODULE_LOAD)), -ENOENT);
	EXPECT_EQ(vatok_host::take_module_requests(), std::vector<std::string>{ "ts_kmp" });

	/* A module going away cannot be pinned. */
	naive_module.state = MODULE_STATE_GOING;
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	naive_module.state = MODULE_STATE_LIVE;

	/* The algorithm's error is passed through and the module reference dropped. */
	ASSERT_EQ(textsearch_register(&failing_ops), 0);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("failing", "x", 1, GFP_KERNEL, 0)), -EPROTO);
	EXPECT_EQ(vatok_host::module_refs(&naive_module), 0);
	EXPECT_EQ(textsearch_unregister(&failing_ops), 0);

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 1, GFP_KERNEL, 0)), -ENOMEM);
	vatok_host::reset_allocation_failures();
}

TEST_F(TextSearch, AutoloadRegistersThenPrepares)
{
	struct ts_ops loaded = naive_ops;
	loaded.name = "late";
	vatok_host::set_module_loader([&](const std::string &name) {
		return name == "ts_late" ? textsearch_register(&loaded) : -ENOENT;
	});

	struct ts_config *conf = textsearch_prepare("late", "ab", 2, GFP_KERNEL, TS_MODULE_LOAD);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &loaded);
	struct ts_state state;
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "xxab", 4), 2u);
	textsearch_destroy(conf);
	EXPECT_EQ(textsearch_unregister(&loaded), 0);

	/* Names that are not module names are never requested. */
	EXPECT_EQ(PTR_ERR(textsearch_prepare("../x", "ab", 2, GFP_KERNEL, TS_MODULE_LOAD)), -ENOENT);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("", "ab", 2, GFP_KERNEL, TS_MODULE_LOAD)), -ENOENT);
	std::string longname(60, 'a');
	EXPECT_EQ(PTR_ERR(textsearch_prepare(longname.c_str(), "ab", 2, GFP_KERNEL, TS_MODULE_LOAD)), -ENOENT);
	EXPECT_EQ(vatok_host::take_module_requests(), std::vector<std::string>{ "ts_late" });
}

} // namespace
