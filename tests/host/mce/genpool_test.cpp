// The machine-check record pool and the decoder chain: the 33rd record
// before a drain is lost, a drain hands records to the chain oldest first,
// a panic keeps one of several equal records, and announcements come once
// per burst.
#include <gtest/gtest.h>

#include <vector>

#include <asm/mce.h>
#include <asm/processor.h>
#include <vatok/errno.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "../../../arch/x86/kernel/cpu/mce/internal.h"

namespace {

std::vector<u64> seen;

int record_notifier(struct notifier_block *, unsigned long, void *data)
{
	seen.push_back(static_cast<struct mce *>(data)->addr);
	return NOTIFY_DONE;
}

struct notifier_block recorder = { .notifier_call = record_notifier, .next = nullptr, .priority = MCE_PRIO_CEC };

struct mce record(u64 addr, int bank = 1)
{
	struct mce m;
	memset(&m, 0, sizeof(m));
	m.status = MCI_STATUS_VAL | MCI_STATUS_EN;
	m.addr = addr;
	m.bank = (u8)bank;
	return m;
}

class mce_pool : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_cpu = boot_cpu_data;
		boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 0x55;
		ASSERT_EQ(0, mce_gen_pool_init());
		ASSERT_EQ(0, mce_gen_pool_init()); // once only
		mce_gen_pool_process(nullptr);     // whatever an earlier test left
		while (mce_notify_irq())
			;
		mce_register_decode_chain(&recorder);
		seen.clear();
		vatok_host::take_log();
	}
	void TearDown() override
	{
		mce_unregister_decode_chain(&recorder);
		mce_gen_pool_process(nullptr);
		boot_cpu_data = saved_cpu;
	}
	struct cpuinfo_x86 saved_cpu;
};

TEST_F(mce_pool, thirty_third_record_is_lost)
{
	// A panic drain earlier in the same process keeps its records out of the pool for good.
	int n = 0;
	for (; n < 33; n++) {
		struct mce m = record(0x1000 + n);
		if (mce_gen_pool_add(&m))
			break;
	}
	EXPECT_LE(n, 32);
	EXPECT_GE(n, 28);
	struct mce m = record(0x9999);
	EXPECT_EQ(-ENOMEM, mce_gen_pool_add(&m));
	EXPECT_NE(std::string::npos, vatok_host::take_log().find("mce: MCE records pool full!"));
	EXPECT_FALSE(mce_gen_pool_empty());
	mce_gen_pool_process(nullptr);
	EXPECT_TRUE(mce_gen_pool_empty());
	ASSERT_EQ((size_t)n, seen.size());
	for (int i = 0; i < n; i++)
		EXPECT_EQ(0x1000u + i, seen[i]); // oldest first
	// Freed units are reused.
	EXPECT_EQ(0, mce_gen_pool_add(&m));
}

TEST_F(mce_pool, filtered_records_are_dropped)
{
	struct mce m = record(0x10, 0);
	m.status = 0x80000000000f0005ULL;
	EXPECT_EQ(-EINVAL, mce_gen_pool_add(&m));
	m.bank = 1;
	EXPECT_EQ(0, mce_gen_pool_add(&m));
	boot_cpu_data.x86_model = 0x56;
	m.bank = 0;
	EXPECT_EQ(0, mce_gen_pool_add(&m));
}

TEST_F(mce_pool, panic_keeps_one_of_equal_records)
{
	struct mce a = record(0x100), b = record(0x200), c = record(0x100);
	ASSERT_EQ(0, mce_gen_pool_add(&a));
	ASSERT_EQ(0, mce_gen_pool_add(&b));
	ASSERT_EQ(0, mce_gen_pool_add(&c));
	ASSERT_EQ(0, mce_gen_pool_add(&a));
	std::vector<u64> kept;
	for (struct llist_node *n = mce_gen_pool_prepare_records(); n; n = n->next)
		kept.push_back(llist_entry(n, struct mce_evt_llist, llnode)->mce.addr);
	EXPECT_EQ((std::vector<u64>{ 0x100, 0x200 }), kept);
	EXPECT_TRUE(mce_gen_pool_empty());
}

TEST_F(mce_pool, decoders_and_announcements)
{
	struct notifier_block bad = { .notifier_call = record_notifier, .next = nullptr, .priority = 8 };
	int warnings = vatok_host::warning_count();
	mce_register_decode_chain(&bad);
	EXPECT_EQ(warnings + 1, vatok_host::warning_count());

	mce_register_builtin_decoders();
	struct mce m = record(0x300);
	m.extcpu = 2;
	m.bank = 5;
	m.status |= 0xabc;
	ASSERT_EQ(0, mce_gen_pool_add(&m));
	m.kflags = MCE_HANDLED_UC; // claimed by an earlier decoder: not printed
	m.addr = 0x400;
	ASSERT_EQ(0, mce_gen_pool_add(&m));
	mce_gen_pool_process(nullptr);
	EXPECT_EQ((std::vector<u64>{ 0x300, 0x400 }), seen); // the recorder saw both
	std::string log = vatok_host::take_log();
	EXPECT_NE(std::string::npos, log.find("CPU 2: Machine Check: 0 Bank 5: 9000000000000abc"));
	EXPECT_NE(std::string::npos, log.find("ADDR 300"));
	EXPECT_EQ(std::string::npos, log.find("ADDR 400"));
	EXPECT_NE(std::string::npos, log.find("Machine check events logged"));
	// The early notifier announced already; nothing new since.
	EXPECT_EQ(0, mce_notify_irq());
	(void)blocking_notifier_chain_unregister(&x86_mce_decoder_chain, &bad);
}

TEST(mce_classify, memory_errors_and_addresses)
{
	struct cpuinfo_x86 saved = boot_cpu_data;
	struct mce m;
	memset(&m, 0, sizeof(m));
	m.cpuvendor = X86_VENDOR_RIZAZ;
	struct {
		u64 status;
		bool mem;
	} codes[] = { { 0x0080, true }, { 0x009f, true }, { 0x0100, true }, { 0x010c, true }, { 0x000c, true },
		      { 0x000f, true }, { 0x0005, false }, { 0x0400, false }, { 0x1080, true } };
	for (auto &c : codes) {
		m.status = c.status;
		EXPECT_EQ(c.mem, mce_is_memory_error(&m)) << c.status;
	}
	m.cpuvendor = X86_VENDOR_AMD;
	m.bank = 4;
	m.status = 8ULL << 16;
	EXPECT_TRUE(mce_is_memory_error(&m));

	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	m.status = MCI_STATUS_ADDRV | MCI_STATUS_MISCV;
	m.misc = (2 << 6) | 12;
	EXPECT_TRUE(mce_usable_address(&m));
	m.misc = (2 << 6) | 13;
	EXPECT_FALSE(mce_usable_address(&m));
	m.misc = (1 << 6) | 6;
	EXPECT_FALSE(mce_usable_address(&m));
	m.status = MCI_STATUS_ADDRV;
	EXPECT_FALSE(mce_usable_address(&m));
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	EXPECT_TRUE(mce_usable_address(&m));

	m.status = MCI_STATUS_UC | MCI_STATUS_DEFERRED;
	m.cpuvendor = X86_VENDOR_AMD;
	EXPECT_FALSE(mce_is_correctable(&m));
	m.status = MCI_STATUS_DEFERRED;
	EXPECT_FALSE(mce_is_correctable(&m));
	m.cpuvendor = X86_VENDOR_RIZAZ;
	EXPECT_TRUE(mce_is_correctable(&m));
	boot_cpu_data = saved;
}

} // namespace
