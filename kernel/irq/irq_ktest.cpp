/*
 * The interrupt core on lines of a recording chip: the request rules and
 * their errors, the nested disable count, the level, edge and fast-EOI
 * flows and the order of their chip calls, and the descriptor range
 * allocator's limits.
 */
#include <asm/irqflags.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

#include "internals.h"

namespace {

/* What the chip was asked to do, as one letter per call. */
char chip_log[64];
unsigned int chip_log_len;

void log_call(char c)
{
	if (chip_log_len < sizeof(chip_log) - 1)
		chip_log[chip_log_len++] = c;
	chip_log[chip_log_len] = 0;
}

void rec_mask(struct irq_data *d) { log_call('m'); }
void rec_unmask(struct irq_data *d) { log_call('u'); }
void rec_ack(struct irq_data *d) { log_call('a'); }
void rec_eoi(struct irq_data *d) { log_call('e'); }
void rec_mask_ack(struct irq_data *d) { log_call('k'); }

struct irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_mask_ack = rec_mask_ack,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
};

struct irq_chip rec_chip_eoi_if_handled = {
	.name = "rec-eih",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
	.flags = IRQCHIP_EOI_IF_HANDLED,
};

unsigned int handler_calls;
irqreturn_t counting_handler(int irq, void *dev_id)
{
	handler_calls++;
	return IRQ_HANDLED;
}

irqreturn_t none_handler(int irq, void *dev_id)
{
	return IRQ_NONE;
}

/* A fresh line with the recording chip and the given flow. */
int new_line(struct irq_chip *chip, irq_flow_handler_t flow)
{
	int irq = irq_alloc_descs(-1, 64, 1, 0);

	if (irq < 0)
		return irq;
	irq_set_chip_and_handler(irq, chip, flow);
	return irq;
}

void run_flow(unsigned int irq)
{
	unsigned long flags = native_irq_save();

	chip_log_len = 0;
	chip_log[0] = 0;
	(void)generic_handle_irq(irq);
	native_irq_restore(flags);
}

void request_rules(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	int dev1, dev2;
	KTEST_ASSERT_GE(test, irq, 0);

	struct {
		const char *what;
		unsigned int irq;
		irq_handler_t handler;
		unsigned long flags;
		void *dev;
		int expect;
	} cases[] = {
		{ "not connected", IRQ_NOT_CONNECTED, counting_handler, 0, &dev1, -ENOTCONN },
		{ "shared without dev_id", (unsigned int)irq, counting_handler, IRQF_SHARED, nullptr, -EINVAL },
		{ "shared and no auto-enable", (unsigned int)irq, counting_handler, IRQF_SHARED | IRQF_NO_AUTOEN, &dev1,
		  -EINVAL },
		{ "suspend-shared without shared", (unsigned int)irq, counting_handler, IRQF_SUSPEND_SHARED_OK, &dev1,
		  -EINVAL },
		{ "no handler at all", (unsigned int)irq, nullptr, 0, &dev1, -EINVAL },
		{ "no descriptor", 600000, counting_handler, 0, &dev1, -EINVAL },
	};
	for (auto &c : cases) {
		int ret = request_irq(c.irq, c.handler, c.flags, "t", c.dev);
		if (ret != c.expect)
			ktest_fail(test, __FILE__, __LINE__, "%s: %d, want %d", c.what, ret, c.expect);
	}
	KTEST_EXPECT_FALSE(test, irq_has_action((unsigned int)irq));

	/* Sharing needs both to agree, also on oneshot. */
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "a", &dev1), 0);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, 0, "b", &dev2), -EBUSY);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED | IRQF_ONESHOT | IRQF_TRY_SHARE, "b", &dev2),
			-EBUSY);
	KTEST_EXPECT_EQ(test, can_request_irq(irq, IRQF_SHARED), 1);
	KTEST_EXPECT_EQ(test, can_request_irq(irq, 0), 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "b", &dev2), 0);
	KTEST_EXPECT_TRUE(test, irqd_is_started(irq_get_irq_data(irq)));

	/* Freeing an unknown cookie frees nothing; the last free shuts the line down. */
	KTEST_EXPECT_NULL(test, free_irq(irq, &handler_calls));
	KTEST_EXPECT_STREQ(test, (const char *)free_irq(irq, &dev1), "a");
	KTEST_EXPECT_TRUE(test, irqd_is_started(irq_get_irq_data(irq)));
	KTEST_EXPECT_STREQ(test, (const char *)free_irq(irq, &dev2), "b");
	KTEST_EXPECT_FALSE(test, irqd_is_started(irq_get_irq_data(irq)));

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, 0, "c", &dev1), -EINVAL);
	irq_free_desc(irq);
}

void disable_depth_and_no_autoen(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	int dev;
	struct irq_desc *desc = irq_to_desc(irq);
	KTEST_ASSERT_GE(test, irq, 0);

	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_NO_AUTOEN, "n", &dev), 0);
	KTEST_EXPECT_EQ(test, desc->depth, 1u);
	KTEST_EXPECT_FALSE(test, irqd_is_started(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 0u);
	KTEST_EXPECT_TRUE(test, irqd_is_started(&desc->irq_data));

	disable_irq(irq);
	disable_irq_nosync(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 2u);
	KTEST_EXPECT_TRUE(test, irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_TRUE(test, irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_FALSE(test, irqd_irq_disabled(&desc->irq_data));
	/* One enable too many warns and changes nothing. */
	enable_irq(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 0u);

	(void)free_irq(irq, &dev);
	irq_free_desc(irq);
}

void flows_call_the_chip_in_order(struct ktest *test)
{
	struct {
		const char *what;
		struct irq_chip *chip;
		irq_flow_handler_t flow;
		bool disable;
		const char *log;
		unsigned int calls;
		bool pending;
	} cases[] = {
		/* Level: mask and acknowledge, run, unmask. */
		{ "level", &rec_chip, handle_level_irq, false, "ku", 1, false },
		/* A lazily disabled level line is masked on arrival and stays so. */
		{ "level disabled", &rec_chip, handle_level_irq, true, "k", 0, true },
		/* Edge: acknowledge, run. */
		{ "edge", &rec_chip, handle_edge_irq, false, "a", 1, false },
		{ "edge disabled", &rec_chip, handle_edge_irq, true, "k", 0, true },
		/* Fast EOI: run, end. */
		{ "fasteoi", &rec_chip, handle_fasteoi_irq, false, "e", 1, false },
		{ "fasteoi disabled", &rec_chip, handle_fasteoi_irq, true, "me", 0, true },
		{ "fasteoi disabled, eoi if handled", &rec_chip_eoi_if_handled, handle_fasteoi_irq, true, "m", 0,
		  true },
	};
	for (auto &c : cases) {
		int irq = new_line(c.chip, c.flow), dev;
		KTEST_ASSERT_GE(test, irq, 0);
		KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, 0, c.what, &dev), 0);
		if (c.disable)
			disable_irq(irq);
		handler_calls = 0;
		run_flow(irq);
		if (strcmp(chip_log, c.log) || handler_calls != c.calls)
			ktest_fail(test, __FILE__, __LINE__, "%s: chip calls \"%s\", handler %u; want \"%s\", %u", c.what,
				   chip_log, handler_calls, c.log, c.calls);
		bool pending = irq_to_desc(irq)->istate & IRQS_PENDING;
		if (pending != c.pending)
			ktest_fail(test, __FILE__, __LINE__, "%s: pending %d", c.what, pending);
		(void)free_irq(irq, &dev);
		irq_free_desc(irq);
	}
}

void shared_results_combine(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_simple_irq), a, b;
	KTEST_ASSERT_GE(test, irq, 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, none_handler, IRQF_SHARED, "none", &a), 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "count", &b), 0);
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags = native_irq_save();
	raw_spin_lock(&desc->lock);
	irqreturn_t ret = handle_irq_event(desc);
	raw_spin_unlock(&desc->lock);
	native_irq_restore(flags);
	KTEST_EXPECT_EQ(test, (int)ret, (int)IRQ_HANDLED);
	(void)free_irq(irq, &a);
	(void)free_irq(irq, &b);
	irq_free_desc(irq);
}

void descriptor_ranges(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, irq_alloc_descs(-1, 64, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(100, 200, 1, 0), -EINVAL);
	int base = irq_alloc_descs(-1, 64, 4, 0);
	KTEST_ASSERT_GE(test, base, 64);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(base + 2, base + 2, 1, 0), -EEXIST);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(-1, IRQ_BITMAP_BITS - 1, 2, 0), -ENOMEM);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NOT_NULL(test, irq_to_desc(base + i));
	/* Ranges that end beyond the numbers in use, also by wrapping around, free nothing. */
	irq_free_descs(base, (unsigned int)nr_irqs);
	irq_free_descs(base + 1, ~0U);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NOT_NULL(test, irq_to_desc(base + i));
	irq_free_descs(base, 4);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NULL(test, irq_to_desc(base + i));
	/* The numbers can be had again. */
	KTEST_EXPECT_EQ(test, irq_alloc_descs(base, base, 4, 0), base);
	irq_free_descs(base, 4);
}

const struct ktest_case irq_cases[] = {
	KTEST_CASE(request_rules),
	KTEST_CASE(disable_depth_and_no_autoen),
	KTEST_CASE(flows_call_the_chip_in_order),
	KTEST_CASE(shared_results_combine),
	KTEST_CASE(descriptor_ranges),
	{},
};

} // namespace

KTEST_SUITE(irq, irq_cases);
