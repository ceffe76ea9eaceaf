/*
 * "isolcpus=" and "nohz_full=": which types get a housekeeping mask, the
 * mask itself, the messages for skipped and invalid flags, the boot CPU
 * kept when every CPU is named, and the refusal of tick isolation.
 */
#include <vatok/cpumask.h>
#include <vatok/sched/isolation.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

struct isolcpus_case {
	const char *value;
	int accepted;
	unsigned long flags;
	const char *housekeeping; /* the mask of every set type, as a CPU list */
	const char *log;	  /* a message the option must leave, or null */
};

class isolation : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::set_cpus(8);
		memset(&housekeeping, 0, sizeof(housekeeping));
		(void)vatok_host::take_log();
	}
	void TearDown() override
	{
		memset(&housekeeping, 0, sizeof(housekeeping));
		vatok_host::set_cpus(4);
	}
};

TEST_F(isolation, isolcpus_values)
{
	const isolcpus_case cases[] = {
		{ "1-3", 1, HK_FLAG_DOMAIN, "0,4-7", nullptr },
		{ "domain,managed_irq,2-5", 1, HK_FLAG_DOMAIN | HK_FLAG_MANAGED_IRQ, "0-1,6-7", nullptr },
		{ "foo,2", 1, HK_FLAG_DOMAIN, "0-1,3-7", "isolcpus: Skipped unknown flag foo" },
		{ "fo-o,2", 0, 0, nullptr, "isolcpus: Invalid flag fo-o" },
		{ "foo", 1, HK_FLAG_DOMAIN, "0-7", "isolcpus: Skipped unknown flag foo" },
		{ "0-7", 1, HK_FLAG_DOMAIN, "0", "Housekeeping: must include one present CPU, using boot CPU:0" },
		{ "nohz,1", 0, 0, nullptr, "Housekeeping: nohz unsupported" },
		{ "3-1", 0, 0, nullptr, "Housekeeping: nohz_full= or isolcpus= incorrect CPU range" },
	};

	for (const auto &c : cases) {
		char buf[64];

		SetUp();
		strcpy(buf, c.value);
		EXPECT_EQ(housekeeping_isolcpus_setup(buf), c.accepted) << c.value;
		EXPECT_EQ(housekeeping.flags, c.flags) << c.value;
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
			struct cpumask want;

			if (!(c.flags & (1UL << type)))
				continue;
			ASSERT_EQ(cpulist_parse(c.housekeeping, &want), 0);
			EXPECT_TRUE(cpumask_equal(&housekeeping.cpumasks[type], &want)) << c.value << " type " << type;
		}
		std::string log = vatok_host::take_log();

		if (c.log)
			EXPECT_NE(log.find(c.log), std::string::npos) << c.value << ": " << log;
	}
}

TEST_F(isolation, nohz_full_is_refused)
{
	char buf[] = "1-3";

	EXPECT_EQ(housekeeping_nohz_full_setup(buf), 0);
	EXPECT_EQ(housekeeping.flags, 0u);
	EXPECT_NE(vatok_host::take_log().find("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL"),
		  std::string::npos);
}

TEST_F(isolation, queries_without_isolation_allow_everything)
{
	housekeeping_init();
	EXPECT_TRUE(cpumask_equal(housekeeping_cpumask(HK_TYPE_DOMAIN), cpu_possible_mask));
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_TRUE(housekeeping_test_cpu(cpu, HK_TYPE_DOMAIN));
	EXPECT_FALSE(housekeeping_enabled(HK_TYPE_DOMAIN));
}

} // namespace
