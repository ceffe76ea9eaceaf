/*
 * The platform's default resource reservation claims the ten legacy port
 * ranges, busy I/O space, in the I/O port tree.
 */
#include <string>
#include <vector>

#include <asm/setup.h>
#include <vatok/ioport.h>

TEST(LegacyIo, TenBusyPortRangesInOrder)
{
	struct range {
		std::string name;
		resource_size_t start, end;
	};
	static const std::vector<range> expected = {
		{ "dma1", 0x00, 0x1f },	    { "pic1", 0x20, 0x21 },	{ "timer0", 0x40, 0x43 },
		{ "timer1", 0x50, 0x53 },   { "keyboard", 0x60, 0x60 }, { "keyboard", 0x64, 0x64 },
		{ "dma page reg", 0x80, 0x8f }, { "pic2", 0xa0, 0xa1 }, { "dma2", 0xc0, 0xdf },
		{ "fpu", 0xf0, 0xff },
	};
	std::vector<range> seen;
	std::vector<struct resource *> claimed;

	reserve_standard_io_resources();
	for (struct resource *r = ioport_resource.child; r; r = r->sibling) {
		if (r->end > 0xff)
			continue;
		EXPECT_EQ(r->flags, 0x80000100UL) << r->name;
		EXPECT_EQ(r->parent, &ioport_resource);
		seen.push_back({ r->name, r->start, r->end });
		claimed.push_back(r);
	}
	for (auto *r : claimed)
		release_resource(r);

	ASSERT_EQ(seen.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++) {
		EXPECT_EQ(seen[i].name, expected[i].name);
		EXPECT_EQ(seen[i].start, expected[i].start);
		EXPECT_EQ(seen[i].end, expected[i].end);
	}
}
