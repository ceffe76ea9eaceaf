/*
 * The port path of I/O cookies on real (emulated) hardware: the scratch
 * register of the first 16550 UART keeps whatever byte is written to it,
 * through single and repeated port accesses alike.
 */
#include <vatok/iomap.h>
#include <vatok/ktest.h>

namespace {

/* COM1's scratch register: base 0x3f8 plus 7. */
const unsigned long uart_scratch = 0x3ff;

void port_cookies_reach_the_port(struct ktest *test)
{
	void __iomem *io = ioport_map(uart_scratch, 1);

	KTEST_ASSERT_EQ(test, (unsigned long)io, 0x10000ul + uart_scratch);
	iowrite8(0xa5, io);
	KTEST_EXPECT_EQ(test, ioread8(io), 0xa5u);
	iowrite8(0x3c, io);
	KTEST_EXPECT_EQ(test, ioread8(io), 0x3cu);
}

void repeated_port_transfers(struct ktest *test)
{
	void __iomem *io = ioport_map(uart_scratch, 1);
	const unsigned char out[3] = { 1, 2, 0x77 };
	unsigned char in[4] = {};

	/* Three writes to one port leave the last byte; three reads see it each time. */
	iowrite8_rep(io, out, 3);
	ioread8_rep(io, in, 3);
	KTEST_EXPECT_EQ(test, in[0], 0x77);
	KTEST_EXPECT_EQ(test, in[1], 0x77);
	KTEST_EXPECT_EQ(test, in[2], 0x77);
	KTEST_EXPECT_EQ(test, in[3], 0);
}

const struct ktest_case iomap_cases[] = {
	KTEST_CASE(port_cookies_reach_the_port),
	KTEST_CASE(repeated_port_transfers),
	{},
};

} // namespace

KTEST_SUITE(iomap, iomap_cases);
