/*
 * Interrupt domains on made-up controllers: reverse maps and associations
 * of a simple domain, specifier mappings with their trigger types, and a
 * three-level hierarchy's allocation, trimming, activation order with a
 * failing middle level, and one-by-one freeing.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/irqdomain.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

#include "internals.h"

namespace {

struct irq_chip level_chip = {
	.name = "lvl",
};

/* A log of domain operations: one letter per level and operation. */
char oplog[64];
unsigned int oplog_len;
void op(char c)
{
	if (oplog_len < sizeof(oplog) - 1)
		oplog[oplog_len++] = c;
	oplog[oplog_len] = 0;
}
void reset_log()
{
	oplog_len = 0;
	oplog[0] = 0;
}

/* Per level: its letter, whether activate fails, what its alloc leaves as chip. */
struct level {
	char name;
	bool fail_activate;
	int chip_mode; /* 0 a chip, 1 disconnect, 2 no chip */
	unsigned int frees;
	bool pushed; /* goes on top of an existing interrupt: its parent level is there already */
};

int lvl_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	auto *l = (struct level *)d->host_data;

	if (d->parent && !l->pushed) {
		int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
		if (ret)
			return ret;
	}
	for (unsigned int i = 0; i < nr; i++) {
		if (l->chip_mode == 1)
			(void)irq_domain_disconnect_hierarchy(d, virq + i);
		else if (l->chip_mode == 0)
			(void)irq_domain_set_hwirq_and_chip(d, virq + i, 100 + virq + i, &level_chip, nullptr);
	}
	return 0;
}

void lvl_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	auto *l = (struct level *)d->host_data;

	l->frees += 100 + nr; /* count calls and their sizes together */
	irq_domain_free_irqs_parent(d, virq, nr);
}

int lvl_activate(struct irq_domain *d, struct irq_data *irqd, bool reserve)
{
	auto *l = (struct level *)d->host_data;

	op(l->name);
	return l->fail_activate ? -ENOSPC : 0;
}

void lvl_deactivate(struct irq_domain *d, struct irq_data *irqd)
{
	auto *l = (struct level *)d->host_data;

	op((char)(l->name - 'A' + 'a'));
}

const struct irq_domain_ops lvl_ops = {
	.alloc = lvl_alloc,
	.free = lvl_free,
	.activate = lvl_activate,
	.deactivate = lvl_deactivate,
};

struct hierarchy {
	struct level root = { 'R', false, 0, 0, false }, mid = { 'M', false, 0, 0, false },
		     top = { 'T', false, 0, 0, false };
	struct irq_domain *r = nullptr, *m = nullptr, *t = nullptr;

	bool create()
	{
		r = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &lvl_ops, &root);
		m = r ? irq_domain_create_hierarchy(r, 0, 0, nullptr, &lvl_ops, &mid) : nullptr;
		t = m ? irq_domain_create_hierarchy(m, 0, 0, nullptr, &lvl_ops, &top) : nullptr;
		return t != nullptr;
	}
	~hierarchy()
	{
		struct irq_domain *const all[] = { t, m, r };

		for (struct irq_domain *d : all)
			if (d)
				irq_domain_remove(d);
	}
};

unsigned int levels(unsigned int virq)
{
	unsigned int n = 0;

	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		n++;
	return n;
}

void activation_runs_from_the_root(struct ktest *test)
{
	hierarchy h;
	KTEST_ASSERT_TRUE(test, h.create());
	int virq = irq_domain_alloc_irqs(h.t, 1, 0, nullptr);
	KTEST_ASSERT_GT(test, virq, 0);
	KTEST_EXPECT_EQ(test, levels((unsigned int)virq), 3u);
	struct irq_data *top = irq_get_irq_data((unsigned int)virq);

	reset_log();
	KTEST_EXPECT_EQ(test, irq_domain_activate_irq(top, false), 0);
	KTEST_EXPECT_STREQ(test, oplog, "RMT");
	reset_log();
	KTEST_EXPECT_EQ(test, irq_domain_activate_irq(top, false), 0);
	KTEST_EXPECT_STREQ(test, oplog, "");
	irq_domain_deactivate_irq(top);
	KTEST_EXPECT_STREQ(test, oplog, "tmr");
	reset_log();
	irq_domain_deactivate_irq(top);
	KTEST_EXPECT_STREQ(test, oplog, "");

	/* A failing middle level undoes the root and never reaches the top. */
	h.mid.fail_activate = true;
	reset_log();
	KTEST_EXPECT_EQ(test, irq_domain_activate_irq(top, false), -ENOSPC);
	KTEST_EXPECT_STREQ(test, oplog, "RMr");
	KTEST_EXPECT_FALSE(test, irqd_is_activated(top));

	irq_domain_free_irqs((unsigned int)virq, 1);
	KTEST_EXPECT_NULL(test, irq_to_desc((unsigned int)virq));
}

void trimming_and_bad_hierarchies(struct ktest *test)
{
	{
		hierarchy h;
		h.root.chip_mode = 1; /* the root asks to be cut off */
		KTEST_ASSERT_TRUE(test, h.create());
		int virq = irq_domain_alloc_irqs(h.t, 1, 0, nullptr);
		KTEST_ASSERT_GT(test, virq, 0);
		KTEST_EXPECT_EQ(test, levels((unsigned int)virq), 2u);
		irq_domain_free_irqs((unsigned int)virq, 1);
	}
	{
		hierarchy h;
		h.mid.chip_mode = 2; /* a level without chip and no marker above it */
		KTEST_ASSERT_TRUE(test, h.create());
		int next = irq_alloc_descs(-1, 1, 1, 0);
		KTEST_ASSERT_GT(test, next, 0);
		irq_free_desc((unsigned int)next);
		KTEST_EXPECT_EQ(test, irq_domain_alloc_irqs(h.t, 1, 0, nullptr), -EINVAL);
		/* Nothing was left allocated: the same number comes back. */
		int again = irq_alloc_descs(-1, 1, 1, 0);
		KTEST_EXPECT_EQ(test, again, next);
		irq_free_desc((unsigned int)again);
	}
}

void free_goes_one_by_one(struct ktest *test)
{
	hierarchy h;
	KTEST_ASSERT_TRUE(test, h.create());
	int virq = irq_domain_alloc_irqs(h.t, 4, 0, nullptr);
	KTEST_ASSERT_GT(test, virq, 0);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_TRUE(test, irq_find_mapping(h.t, 100 + virq + i) == (unsigned int)(virq + i));
	irq_domain_free_irqs((unsigned int)virq, 4);
	/* Four calls with a count of 1 on every level. */
	KTEST_EXPECT_EQ(test, h.top.frees, 4u * 101);
	KTEST_EXPECT_EQ(test, h.root.frees, 4u * 101);
	KTEST_EXPECT_EQ(test, irq_find_mapping(h.t, 100 + virq), 0u);
	KTEST_EXPECT_EQ(test, h.t->mapcount + h.m->mapcount + h.r->mapcount, 0u);
}

void push_and_pop_a_top_level(struct ktest *test)
{
	hierarchy h;
	int dev;
	KTEST_ASSERT_TRUE(test, h.create());
	h.top.pushed = true;
	int virq = irq_domain_alloc_irqs(h.m, 1, 0, nullptr);
	KTEST_ASSERT_GT(test, virq, 0);
	KTEST_EXPECT_EQ(test, levels((unsigned int)virq), 2u);

	/* Only on top of the domain's own parent. */
	KTEST_EXPECT_EQ(test, irq_domain_push_irq(h.m, virq, nullptr), -EINVAL);
	KTEST_ASSERT_EQ(test, irq_domain_push_irq(h.t, virq, nullptr), 0);
	KTEST_EXPECT_EQ(test, levels((unsigned int)virq), 3u);
	KTEST_EXPECT_TRUE(test, irq_get_irq_data((unsigned int)virq)->domain == h.t);
	/* Both the new level and the one below it map back to the interrupt. */
	KTEST_EXPECT_EQ(test, irq_find_mapping(h.t, 100 + virq), (unsigned int)virq);
	KTEST_EXPECT_EQ(test, irq_find_mapping(h.m, 100 + virq), (unsigned int)virq);
	KTEST_EXPECT_TRUE(test, irq_domain_get_irq_data(h.m, (unsigned int)virq) != irq_get_irq_data((unsigned int)virq));

	/* A level that is not the top cannot go, nor anything while a handler is installed. */
	KTEST_EXPECT_EQ(test, irq_domain_pop_irq(h.m, virq), -EINVAL);
	irq_set_chip_and_handler((unsigned int)virq, &dummy_irq_chip, handle_simple_irq);
	KTEST_ASSERT_EQ(test, request_irq((unsigned int)virq, no_action, 0, "busy", &dev), 0);
	KTEST_EXPECT_EQ(test, irq_domain_pop_irq(h.t, virq), -EBUSY);
	(void)free_irq((unsigned int)virq, &dev);

	KTEST_EXPECT_EQ(test, irq_domain_pop_irq(h.t, virq), 0);
	KTEST_EXPECT_EQ(test, levels((unsigned int)virq), 2u);
	KTEST_EXPECT_TRUE(test, irq_get_irq_data((unsigned int)virq)->domain == h.m);
	KTEST_EXPECT_EQ(test, irq_find_mapping(h.t, 100 + virq), 0u);
	KTEST_EXPECT_EQ(test, irq_find_mapping(h.m, 100 + virq), (unsigned int)virq);
	KTEST_EXPECT_EQ(test, h.top.frees, 101u);
	irq_domain_free_irqs((unsigned int)virq, 1);
}

int map_result;
int simple_map(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	if (!map_result)
		irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return map_result;
}

const struct irq_domain_ops simple_ops = {
	.map = simple_map,
	.translate = irq_domain_translate_twocell,
};

void simple_domain_mappings(struct ktest *test)
{
	struct fwnode_handle *fn = irq_domain_alloc_named_fwnode("ktest-simple");
	KTEST_ASSERT_NOT_NULL(test, fn);
	struct irq_domain *d = irq_domain_create_simple(fn, 8, 0, &simple_ops, nullptr);
	KTEST_ASSERT_NOT_NULL(test, d);
	KTEST_EXPECT_STREQ(test, d->name, "ktest-simple");

	map_result = 0;
	unsigned int a = irq_create_mapping(d, 3);
	KTEST_ASSERT_NE(test, a, 0u);
	KTEST_EXPECT_EQ(test, irq_create_mapping(d, 3), a);
	KTEST_EXPECT_FALSE(test, irq_check_status_bit(a, IRQ_NOREQUEST));

	/* A hardware number at the limit is refused and leaves nothing behind. */
	KTEST_EXPECT_EQ(test, irq_create_mapping(d, 8), 0u);
	map_result = -EPERM;
	KTEST_EXPECT_EQ(test, irq_create_mapping(d, 4), 0u);
	map_result = -EIO;
	KTEST_EXPECT_EQ(test, irq_create_mapping(d, 5), 0u);
	map_result = 0;

	/* Specifiers: the same one twice gives one number; another trigger after one is set gives 0. */
	struct irq_fwspec spec = { .fwnode = fn, .param_count = 2, .param = { 6, IRQ_TYPE_LEVEL_HIGH } };
	unsigned int b = irq_create_fwspec_mapping(&spec);
	KTEST_ASSERT_NE(test, b, 0u);
	KTEST_EXPECT_EQ(test, irq_create_fwspec_mapping(&spec), b);
	KTEST_EXPECT_EQ(test, irqd_get_trigger_type(irq_get_irq_data(b)), (u32)IRQ_TYPE_LEVEL_HIGH);
	spec.param[1] = IRQ_TYPE_EDGE_RISING;
	KTEST_EXPECT_EQ(test, irq_create_fwspec_mapping(&spec), 0u);
	spec.param_count = 1;
	KTEST_EXPECT_EQ(test, irq_create_fwspec_mapping(&spec), 0u);

	irq_dispose_mapping(a);
	irq_dispose_mapping(b);
	KTEST_EXPECT_EQ(test, irq_find_mapping(d, 3), 0u);
	KTEST_EXPECT_EQ(test, d->mapcount, 0u);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fn);
}

const struct ktest_case irqdomain_cases[] = {
	KTEST_CASE(activation_runs_from_the_root),
	KTEST_CASE(trimming_and_bad_hierarchies),
	KTEST_CASE(free_goes_one_by_one),
	KTEST_CASE(push_and_pop_a_top_level),
	KTEST_CASE(simple_domain_mappings),
	{},
};

} // namespace

KTEST_SUITE(irqdomain, irqdomain_cases);
