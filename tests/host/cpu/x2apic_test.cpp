/*
 * The x2APIC programming model: register-to-MSR mapping and the accesses
 * the hardware does not take, interrupt-command words, the APIC-ID limit,
 * the rules that pick an APIC driver, and cluster-mode IPI sending.
 */
#include <vector>

#include <asm/x2apic.h>
#include <vatok/cpumask.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

TEST(x2apic, registers_map_to_msrs_and_read_only_ones_are_skipped)
{
	struct {
		u32 reg, msr;
	} const map[] = {
		{ APIC_ID, 0x802 },	 { APIC_LVR, 0x803 },  { APIC_TASKPRI, 0x808 }, { APIC_EOI, 0x80b },
		{ APIC_LDR, 0x80d },	 { APIC_SPIV, 0x80f }, { APIC_ISR, 0x810 },	{ APIC_IRR + 0x70, 0x827 },
		{ APIC_ESR, 0x828 },	 { APIC_ICR, 0x830 },  { APIC_LVTT, 0x832 },	{ APIC_LVTERR, 0x837 },
		{ APIC_TDCR, 0x83e },	 { APIC_SELF_IPI, 0x83f },
	};
	for (auto &m : map)
		EXPECT_EQ(x2apic_msr(m.reg), m.msr) << std::hex << m.reg;
	EXPECT_EQ(X2APIC_ICR_MSR, 0x830u);

	/* Only the format register is answered without an access; the ID, version and logical registers are read. */
	for (u32 reg = 0; reg <= APIC_SELF_IPI; reg += 0x10) {
		EXPECT_EQ(x2apic_read_is_synthetic(reg), reg == APIC_DFR) << std::hex << reg;
		bool dropped = reg == APIC_ID || reg == APIC_LVR || reg == APIC_LDR || reg == APIC_DFR;
		EXPECT_EQ(x2apic_write_is_dropped(reg), dropped) << std::hex << reg;
	}
}

TEST(x2apic, command_words)
{
	/* NMI carries the NMI delivery mode and no vector bits, in every form. */
	EXPECT_EQ(apic_icr_low(NMI_VECTOR, 0, APIC_DEST_PHYSICAL), 0x400u);
	EXPECT_EQ(apic_icr_low(NMI_VECTOR, 0, APIC_DEST_LOGICAL), 0xc00u);
	EXPECT_EQ(apic_icr_low(NMI_VECTOR, APIC_DEST_ALLBUT, 0), 0xc0400u);
	/* Any other vector: fixed mode, the vector in the low byte. */
	EXPECT_EQ(apic_icr_low(0xfd, 0, APIC_DEST_PHYSICAL), 0xfdu);
	EXPECT_EQ(apic_icr_low(0x20, 0, APIC_DEST_LOGICAL), 0x820u);
	EXPECT_EQ(apic_icr_low(0xf6, APIC_DEST_SELF, 0), 0x400f6u);
	EXPECT_EQ(apic_icr_low(0xfb, APIC_DEST_ALLINC, 0), 0x800fbu);

	/* One 64-bit write: destination in bits 32-63, whatever its width. */
	EXPECT_EQ(x2apic_icr(0xfd, 3), 0x3000000fdULL);
	EXPECT_EQ(x2apic_icr(0x820, 0x00020001), 0x0002000100000820ULL);
	EXPECT_EQ(x2apic_icr(0x400, 0xffffffffU), 0xffffffff00000400ULL);
	EXPECT_EQ(x2apic_icr(apic_icr_low(0xfc, APIC_DEST_ALLBUT, 0), 0), 0xc00fcULL);
}

TEST(x2apic, apic_id_limit)
{
	EXPECT_TRUE(x2apic_id_within(255, 255));
	EXPECT_FALSE(x2apic_id_within(256, 255));
	EXPECT_TRUE(x2apic_id_within(32767, 32767));
	EXPECT_FALSE(x2apic_id_within(32768, 32767));
	/* No limit: every ID, up to the largest. */
	EXPECT_TRUE(x2apic_id_within(0, 0));
	EXPECT_TRUE(x2apic_id_within(0xfffffffeU, 0));
	EXPECT_TRUE(x2apic_id_within(0xffffffffU, 0));
}

TEST(x2apic, fadt_physical_mode_needs_revision_3)
{
	EXPECT_TRUE(fadt_apic_physical(3, ACPI_FADT_APIC_PHYSICAL));
	EXPECT_TRUE(fadt_apic_physical(6, ACPI_FADT_APIC_PHYSICAL | 1));
	EXPECT_FALSE(fadt_apic_physical(2, ACPI_FADT_APIC_PHYSICAL));
	EXPECT_FALSE(fadt_apic_physical(6, ~ACPI_FADT_APIC_PHYSICAL));
	EXPECT_EQ(ACPI_FADT_APIC_PHYSICAL, 1u << 19);
}

TEST(x2apic, driver_choice)
{
	struct choice_case {
		const char *what;
		apic_choice_facts facts;
		apic_choice at_madt;
		apic_choice probe_from;
		apic_choice at_probe;
	} const cases[] = {
		{ "plain xAPIC, 8 CPUs", { .possible_cpus = 8 }, APIC_CHOICE_FLAT, APIC_CHOICE_FLAT, APIC_CHOICE_FLAT },
		{ "plain xAPIC, 9 CPUs", { .possible_cpus = 9 }, APIC_CHOICE_FLAT, APIC_CHOICE_FLAT,
		  APIC_CHOICE_PHYSFLAT },
		{ "FADT wants physical", { .fadt_physical = true, .possible_cpus = 2 }, APIC_CHOICE_PHYSFLAT,
		  APIC_CHOICE_PHYSFLAT, APIC_CHOICE_PHYSFLAT },
		{ "IBM Summit", { .madt_ibm_summit = true, .possible_cpus = 4 }, APIC_CHOICE_PHYSFLAT,
		  APIC_CHOICE_PHYSFLAT, APIC_CHOICE_PHYSFLAT },
		{ "firmware x2APIC", { .x2apic_fw_enabled = true, .x2apic_mode = true, .possible_cpus = 4 },
		  APIC_CHOICE_X2APIC_CLUSTER, APIC_CHOICE_X2APIC_CLUSTER, APIC_CHOICE_X2APIC_CLUSTER },
		{ "firmware x2APIC, x2apic_phys",
		  { .x2apic_fw_enabled = true, .x2apic_mode = true, .x2apic_phys = true, .possible_cpus = 4 },
		  APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_X2APIC_PHYS },
		{ "firmware x2APIC, FADT physical",
		  { .x2apic_fw_enabled = true, .x2apic_mode = true, .fadt_physical = true, .possible_cpus = 4 },
		  APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_X2APIC_PHYS },
		/* Switched on by the kernel without remapping: physical forced at probe time. */
		{ "kernel switch-over", { .x2apic_mode = true, .x2apic_phys = true, .possible_cpus = 4 },
		  APIC_CHOICE_FLAT, APIC_CHOICE_FLAT, APIC_CHOICE_X2APIC_PHYS },
		/* The physical driver stays once the MADT step chose it. */
		{ "already physical x2APIC", { .x2apic_fw_enabled = true, .x2apic_mode = true, .possible_cpus = 4 },
		  APIC_CHOICE_X2APIC_CLUSTER, APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_X2APIC_PHYS },
		/* x2APIC switched back off ("nox2apic", or no hypervisor support): the xAPIC rules. */
		{ "x2APIC given up", { .x2apic_phys = true, .possible_cpus = 16 }, APIC_CHOICE_FLAT,
		  APIC_CHOICE_X2APIC_PHYS, APIC_CHOICE_PHYSFLAT },
	};
	for (auto &c : cases) {
		EXPECT_EQ(apic_choose_at_madt(c.facts), c.at_madt) << c.what;
		EXPECT_EQ(apic_choose_at_probe(c.facts, c.probe_from), c.at_probe) << c.what;
	}
}

/* CPUs 0-3 in cluster 0, 4-7 in cluster 1, 8-9 in cluster 2; logical ID = cluster << 16 | 1 << member. */
struct ClusterSend : ::testing::Test {
	struct cpumask clusters[3];
	u32 logical[16] = {};

	void SetUp() override
	{
		vatok_host::set_cpus(10);
		for (auto &c : clusters)
			cpumask_clear(&c);
		for (unsigned int cpu = 0; cpu < 10; cpu++) {
			unsigned int cl = cpu < 4 ? 0 : cpu < 8 ? 1 : 2;
			unsigned int member = cpu < 4 ? cpu : cpu < 8 ? cpu - 4 : cpu - 8;

			cpumask_set_cpu(cpu, &clusters[cl]);
			logical[cpu] = cl << 16 | 1U << member;
		}
	}
	void TearDown() override { vatok_host::set_cpus(4); }

	std::vector<u32> send(std::initializer_list<unsigned int> cpus, bool all_reached = true)
	{
		struct cpumask m;
		std::vector<u32> sent;

		cpumask_clear(&m);
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
		x2apic_cluster_walk(
			&m, logical,
			[this](unsigned int cpu) -> const struct cpumask * {
				return &clusters[cpu < 4 ? 0 : cpu < 8 ? 1 : 2];
			},
			[&sent](u32 dest) { sent.push_back(dest); });
		EXPECT_EQ(cpumask_empty(&m), all_reached);
		return sent;
	}
};

TEST_F(ClusterSend, one_command_per_cluster)
{
	/* Two CPUs of one cluster and one of another: exactly two writes. */
	EXPECT_EQ(send({ 1, 3, 5 }), (std::vector<u32>{ 0x0000000a, 0x00010002 }));
	EXPECT_EQ(send({ 9 }), (std::vector<u32>{ 0x00020002 }));
	EXPECT_EQ(send({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), (std::vector<u32>{ 0x0000000f, 0x0001000f, 0x00020003 }));
	EXPECT_TRUE(send({}).empty());
	/* A CPU whose logical ID is not known yet gets nothing, the others of its cluster still do. */
	logical[2] = 0;
	EXPECT_EQ(send({ 2 }, false), (std::vector<u32>{}));
	EXPECT_EQ(send({ 2, 3 }), (std::vector<u32>{ 0x00000008 }));
}

} // namespace
