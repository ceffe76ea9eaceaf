/*
 * Dispatching I/O accessors: a cookie at or above 0x40000 is a memory
 * address, one above 0x10000 a port; anything else is a bad access that is
 * reported (the first ten times in the whole run) and reads as all ones.
 * No lock is taken: the order is that of the single device accesses.
 */
#include <asm/io.h>
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/iomap.h>
#include <vatok/printk.h>

/* Bad accesses still to report; decremented without a lock (an extra or missing report is harmless). */
static atomic_t bad_accesses_left = ATOMIC_INIT(10);

static void bad_io_access(unsigned long port, const char *access)
{
	if (atomic_read(&bad_accesses_left) <= 0)
		return;
	atomic_dec(&bad_accesses_left);
	WARN(1, KERN_ERR "Bad IO access at port %#lx (%s)\n", port, access);
}

/* Memory-mapped accesses: one load or store of the width. */
template <typename T> static inline T mmio_read(const void __iomem *addr)
{
	return *(const volatile T *)addr;
}

template <typename T> static inline void mmio_write(T val, void __iomem *addr)
{
	*(volatile T *)addr = val;
}

/* Repeated string port I/O. */
static inline void insb(u16 port, void *dst, unsigned long count)
{
	asm volatile("rep insb" : "+D"(dst), "+c"(count) : "d"(port) : "memory");
}
static inline void insw(u16 port, void *dst, unsigned long count)
{
	asm volatile("rep insw" : "+D"(dst), "+c"(count) : "d"(port) : "memory");
}
static inline void insl(u16 port, void *dst, unsigned long count)
{
	asm volatile("rep insl" : "+D"(dst), "+c"(count) : "d"(port) : "memory");
}
static inline void outsb(u16 port, const void *src, unsigned long count)
{
	asm volatile("rep outsb" : "+S"(src), "+c"(count) : "d"(port));
}
static inline void outsw(u16 port, const void *src, unsigned long count)
{
	asm volatile("rep outsw" : "+S"(src), "+c"(count) : "d"(port));
}
static inline void outsl(u16 port, const void *src, unsigned long count)
{
	asm volatile("rep outsl" : "+S"(src), "+c"(count) : "d"(port));
}

/*
 * The dispatch: is_pio runs the port path with the port number, is_mmio
 * the memory path; a bad cookie is reported and the result stays all ones.
 */
#define IO_COND(addr, text, is_pio, is_mmio)                                          \
	do {                                                                    \
		unsigned long port = (unsigned long)(addr);                     \
		if (port >= PIO_RESERVED) {                                     \
			is_mmio;                                                \
		} else if (port > PIO_OFFSET) {                                 \
			port &= PIO_MASK;                                       \
			is_pio;                                                 \
		} else {                                                        \
			bad_io_access(port, text);                              \
		}                                                               \
	} while (0)

static inline u16 pio_read16be(u16 port)
{
	return __builtin_bswap16(inw(port));
}
static inline u32 pio_read32be(u16 port)
{
	return __builtin_bswap32(inl(port));
}
static inline void pio_write16be(u16 val, u16 port)
{
	outw(__builtin_bswap16(val), port);
}
static inline void pio_write32be(u32 val, u16 port)
{
	outl(__builtin_bswap32(val), port);
}
static inline u64 pio_read64_lo_hi(u16 port)
{
	u64 lo = inl(port);
	u64 hi = inl(port + sizeof(u32));

	return lo | (hi << 32);
}
static inline u64 pio_read64_hi_lo(u16 port)
{
	u64 hi = inl(port + sizeof(u32));
	u64 lo = inl(port);

	return lo | (hi << 32);
}
static inline u64 pio_read64be_lo_hi(u16 port)
{
	u64 lo = pio_read32be(port + sizeof(u32));
	u64 hi = pio_read32be(port);

	return lo | (hi << 32);
}
static inline u64 pio_read64be_hi_lo(u16 port)
{
	u64 hi = pio_read32be(port);
	u64 lo = pio_read32be(port + sizeof(u32));

	return lo | (hi << 32);
}
static inline void pio_write64_lo_hi(u64 val, u16 port)
{
	outl((u32)val, port);
	outl((u32)(val >> 32), port + sizeof(u32));
}
static inline void pio_write64_hi_lo(u64 val, u16 port)
{
	outl((u32)(val >> 32), port + sizeof(u32));
	outl((u32)val, port);
}
static inline void pio_write64be_lo_hi(u64 val, u16 port)
{
	pio_write32be((u32)val, port + sizeof(u32));
	pio_write32be((u32)(val >> 32), port);
}
static inline void pio_write64be_hi_lo(u64 val, u16 port)
{
	pio_write32be((u32)(val >> 32), port);
	pio_write32be((u32)val, port + sizeof(u32));
}

unsigned int ioread8(const void __iomem *addr)
{
	unsigned int v = 0xff;

	IO_COND(addr, "return inb(port)", v = inb(port), v = mmio_read<u8>(addr));
	return v;
}

unsigned int ioread16(const void __iomem *addr)
{
	unsigned int v = 0xffff;

	IO_COND(addr, "return inw(port)", v = inw(port), v = mmio_read<u16>(addr));
	return v;
}

unsigned int ioread16be(const void __iomem *addr)
{
	unsigned int v = 0xffff;

	IO_COND(addr, "return pio_read16be(port)", v = pio_read16be(port), v = __builtin_bswap16(mmio_read<u16>(addr)));
	return v;
}

unsigned int ioread32(const void __iomem *addr)
{
	unsigned int v = 0xffffffff;

	IO_COND(addr, "return inl(port)", v = inl(port), v = mmio_read<u32>(addr));
	return v;
}

unsigned int ioread32be(const void __iomem *addr)
{
	unsigned int v = 0xffffffff;

	IO_COND(addr, "return pio_read32be(port)", v = pio_read32be(port), v = __builtin_bswap32(mmio_read<u32>(addr)));
	return v;
}

u64 ioread64_lo_hi(const void __iomem *addr)
{
	u64 v = ~0ULL;

	IO_COND(addr, "return pio_read64_lo_hi(port)", v = pio_read64_lo_hi(port), v = mmio_read<u64>(addr));
	return v;
}

u64 ioread64_hi_lo(const void __iomem *addr)
{
	u64 v = ~0ULL;

	IO_COND(addr, "return pio_read64_hi_lo(port)", v = pio_read64_hi_lo(port), v = mmio_read<u64>(addr));
	return v;
}

u64 ioread64be_lo_hi(const void __iomem *addr)
{
	u64 v = ~0ULL;

	IO_COND(addr, "return pio_read64be_lo_hi(port)", v = pio_read64be_lo_hi(port), v = __builtin_bswap64(mmio_read<u64>(addr)));
	return v;
}

u64 ioread64be_hi_lo(const void __iomem *addr)
{
	u64 v = ~0ULL;

	IO_COND(addr, "return pio_read64be_hi_lo(port)", v = pio_read64be_hi_lo(port), v = __builtin_bswap64(mmio_read<u64>(addr)));
	return v;
}

void iowrite8(u8 val, void __iomem *addr)
{
	IO_COND(addr, "outb(val,port)", outb(val, port), mmio_write<u8>(val, addr));
}

void iowrite16(u16 val, void __iomem *addr)
{
	IO_COND(addr, "outw(val,port)", outw(val, port), mmio_write<u16>(val, addr));
}

void iowrite16be(u16 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write16be(val,port)", pio_write16be(val, port), mmio_write<u16>(__builtin_bswap16(val), addr));
}

void iowrite32(u32 val, void __iomem *addr)
{
	IO_COND(addr, "outl(val,port)", outl(val, port), mmio_write<u32>(val, addr));
}

void iowrite32be(u32 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write32be(val,port)", pio_write32be(val, port), mmio_write<u32>(__builtin_bswap32(val), addr));
}

void iowrite64_lo_hi(u64 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write64_lo_hi(val, port)", pio_write64_lo_hi(val, port), mmio_write<u64>(val, addr));
}

void iowrite64_hi_lo(u64 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write64_hi_lo(val, port)", pio_write64_hi_lo(val, port), mmio_write<u64>(val, addr));
}

void iowrite64be_lo_hi(u64 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write64be_lo_hi(val, port)", pio_write64be_lo_hi(val, port), mmio_write<u64>(__builtin_bswap64(val), addr));
}

void iowrite64be_hi_lo(u64 val, void __iomem *addr)
{
	IO_COND(addr, "pio_write64be_hi_lo(val, port)", pio_write64be_hi_lo(val, port), mmio_write<u64>(__builtin_bswap64(val), addr));
}

/* Repeated transfers: the memory path reads or writes the same address count times. */
template <typename T> static void mmio_insn(const void __iomem *addr, void *dst, unsigned long count)
{
	for (T *d = (T *)dst; count; count--)
		*d++ = mmio_read<T>(addr);
}

template <typename T> static void mmio_outsn(void __iomem *addr, const void *src, unsigned long count)
{
	for (const T *s = (const T *)src; count; count--)
		mmio_write<T>(*s++, addr);
}

void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, "insb(port,dst,count)", insb(port, dst, count), mmio_insn<u8>(addr, dst, count));
}

void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, "insw(port,dst,count)", insw(port, dst, count), mmio_insn<u16>(addr, dst, count));
}

void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, "insl(port,dst,count)", insl(port, dst, count), mmio_insn<u32>(addr, dst, count));
}

void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, "outsb(port, src, count)", outsb(port, src, count), mmio_outsn<u8>(addr, src, count));
}

void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, "outsw(port, src, count)", outsw(port, src, count), mmio_outsn<u16>(addr, src, count));
}

void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, "outsl(port, src,count)", outsl(port, src, count), mmio_outsn<u32>(addr, src, count));
}

void __iomem *ioport_map(unsigned long port, unsigned int nr)
{
	if (port > PIO_MASK)
		return nullptr;
	return (void __iomem *)(unsigned long)(port + PIO_OFFSET);
}

void ioport_unmap(void __iomem *addr)
{
}

void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = (u32 *)to;
	const volatile u32 __iomem *src = (const volatile u32 *)from;

	for (size_t k = 0; k < count; k++)
		dst[k] = src[k];
}

void __iowrite64_copy(void __iomem *to, const void *from, size_t count)
{
	volatile u64 __iomem *dst = (volatile u64 *)to;
	const u64 *src = (const u64 *)from;

	for (size_t k = 0; k < count; k++)
		dst[k] = src[k];
}

bool check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length)
{
	const volatile unsigned char *p = (const volatile unsigned char *)io_addr;

	while (length) {
		if (*p != *signature)
			return false;
		p++;
		signature++;
		length--;
	}
	return true;
}
