/*
 * The port ranges of the legacy PC devices (DMA controllers, interrupt
 * controllers, timers, keyboard controller, FPU), claimed in the I/O port
 * tree at start-up so that no driver is handed them. This is the default
 * reserve-resources platform operation.
 */
#include <asm/setup.h>
#include <vatok/init.h>
#include <vatok/ioport.h>

/* The legacy devices' port ranges, claimed so that nothing else takes them. */
#define LEGACY_IO(_name, _start, _end) \
	{ .start = (_start), .end = (_end), .name = (_name), .flags = IORESOURCE_BUSY | IORESOURCE_IO }

static struct resource standard_io_resources[] = {
	LEGACY_IO("dma1", 0x00, 0x1f),
	LEGACY_IO("pic1", 0x20, 0x21),
	LEGACY_IO("timer0", 0x40, 0x43),
	LEGACY_IO("timer1", 0x50, 0x53),
	LEGACY_IO("keyboard", 0x60, 0x60),
	LEGACY_IO("keyboard", 0x64, 0x64),
	LEGACY_IO("dma page reg", 0x80, 0x8f),
	LEGACY_IO("pic2", 0xa0, 0xa1),
	LEGACY_IO("dma2", 0xc0, 0xdf),
	LEGACY_IO("fpu", 0xf0, 0xff),
};

void __init reserve_standard_io_resources(void)
{
	for (auto &res : standard_io_resources)
		(void)request_resource(&ioport_resource, &res);
}
