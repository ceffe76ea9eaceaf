/*
 * The kernel profiler: the "profile=" values, the per-CPU hit table (its
 * probing, its overflow flush), samples outside the text, and the counter
 * file's layout.
 */
#include <vatok/profile.h>
#include <vatok/string.h>

#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

/* The test's "kernel text": 16 KiB at a made-up address. */
static unsigned long text_start = 0x100000, text_end = 0x100000 + 16384;

unsigned long profile_text_start(void)
{
	return text_start;
}

unsigned long profile_text_end(void)
{
	return text_end;
}

namespace {

TEST(profile, option_values)
{
	const struct {
		const char *value;
		int mode;
		unsigned short shift;	/* starting from 5 */
		const char *message;
	} cases[] = {
		{ "2", CPU_PROFILING, 2, "kernel profiling enabled (shift: 2)" },
		{ "99", CPU_PROFILING, 63, "kernel profiling enabled (shift: 63)" },
		{ "schedule,3", SCHED_PROFILING, 3, "kernel schedule profiling enabled (shift: 3)" },
		{ "schedule3", SCHED_PROFILING, 5, "kernel schedule profiling enabled (shift: 5)" },
		{ "sleep", SLEEP_PROFILING, 5, "kernel sleep profiling enabled (shift: 5)" },
		{ "kvm,70", KVM_PROFILING, 63, "kernel kvm profiling enabled (shift: 63)" },
		{ "kvm,", KVM_PROFILING, 5, "kernel kvm profiling enabled (shift: 5)" },
		{ "cpu", 0, 5, nullptr },
		{ "", 0, 5, nullptr },
	};

	for (const auto &c : cases) {
		std::string value = c.value;

		SCOPED_TRACE(value);
		prof_on = 0;
		prof_shift = 5;
		vatok_host::take_log();
		EXPECT_EQ(profile_setup(value.data()), 1);
		EXPECT_EQ(prof_on, c.mode);
		EXPECT_EQ(prof_shift, c.shift);
		std::string log = vatok_host::take_log();
		if (c.message)
			EXPECT_NE(log.find(c.message), std::string::npos) << log;
		else
			EXPECT_EQ(log, "");
	}
	prof_on = 0;
	prof_shift = 0;
}

/* The whole counter file, read through the flip that merges every CPU's table. */
std::vector<uint32_t> read_all()
{
	std::vector<uint32_t> words(prof_len + 1);
	loff_t pos = 0;

	EXPECT_EQ(read_profile((char *)words.data(), words.size() * 4, &pos), (ssize_t)(words.size() * 4));
	return words;
}

TEST(profile, hits_reach_their_slices)
{
	vatok_host::set_cpus(1);
	prof_on = CPU_PROFILING;
	prof_shift = 4;
	ASSERT_EQ(profile_init(), 0);
	ASSERT_EQ(prof_len, 1024u);
	ASSERT_EQ(profile_prepare_cpu(0), 0);

	/* Another mode's samples are ignored. */
	profile_hits(SCHED_PROFILING, (void *)(text_start + 0x10), 5);
	profile_hits(CPU_PROFILING, (void *)(text_start + 0x10), 2);
	profile_hits(CPU_PROFILING, (void *)(text_start + 0x1f), 1);
	profile_hits(CPU_PROFILING, (void *)(text_start + 0x20), 1);
	/* Outside the text, below and above: the last slice. */
	profile_hits(CPU_PROFILING, (void *)(text_start - 1), 1);
	profile_hits(CPU_PROFILING, (void *)text_end, 1);
	profile_hits(CPU_PROFILING, (void *)(text_end + 12345), 1);

	/* Nothing reaches the shared counters before the flip... */
	std::vector<uint32_t> words = read_all();
	EXPECT_EQ(words[0], 16u);
	EXPECT_EQ(words[1 + 1], 3u);
	EXPECT_EQ(words[1 + 2], 1u);
	EXPECT_EQ(words[1 + 1023], 3u);
	uint64_t total = 0;
	for (size_t i = 1; i < words.size(); i++)
		total += words[i];
	EXPECT_EQ(total, 7u);

	/* A header read at offset 2 starts with the high half of the slice size. */
	unsigned char bytes[8];
	loff_t pos = 2;
	profile_hits(CPU_PROFILING, (void *)text_start, 0x201);
	EXPECT_EQ(read_profile((char *)bytes, 8, &pos), 8);
	const unsigned char want[8] = { 0, 0, 0x01, 0x02, 0, 0, 3, 0 };	/* little-endian throughout */
	EXPECT_EQ(memcmp(bytes, want, 8), 0);
	EXPECT_EQ(pos, 10);
	pos = (loff_t)(prof_len + 1) * 4;
	EXPECT_EQ(read_profile((char *)bytes, 4, &pos), 0);

	/* A 4-byte write is a timer multiplier and refused; any other resets. */
	unsigned int multiplier = 2;
	EXPECT_EQ(write_profile((const char *)&multiplier, 4, &pos), -EINVAL);
	EXPECT_EQ(read_all()[1 + 1], 3u);
	EXPECT_EQ(write_profile("x", 1, &pos), 1);
	words = read_all();
	for (size_t i = 1; i < words.size(); i++)
		ASSERT_EQ(words[i], 0u) << i;

	/*
	 * More distinct slices than the table holds (512 records): every
	 * sample still counts, through the overflow flush.
	 */
	for (unsigned long s = 0; s < 1024; s++)
		profile_hits(CPU_PROFILING, (void *)(text_start + (s << 4)), 1);
	for (unsigned long s = 0; s < 1024; s += 3)
		profile_hits(CPU_PROFILING, (void *)(text_start + (s << 4)), 1);
	words = read_all();
	for (unsigned long s = 0; s < 1024; s++)
		ASSERT_EQ(words[1 + s], s % 3 ? 1u : 2u) << s;

	profile_dead_cpu(0);
	/* Without its table the CPU drops samples. */
	profile_hits(CPU_PROFILING, (void *)(text_start), 1);
	vatok_host::set_cpus(4);
}

TEST(profile, shift_too_large_turns_profiling_off)
{
	prof_on = CPU_PROFILING;
	prof_shift = 14;	/* 16 KiB of text: one slice */
	vatok_host::take_log();
	ASSERT_EQ(profile_init(), 0);
	EXPECT_EQ(prof_len, 1u);

	prof_shift = 15;
	EXPECT_EQ(profile_init(), -EINVAL);
	EXPECT_EQ(prof_on, 0);
	EXPECT_NE(vatok_host::take_log().find("profiling shift: 15 too large"), std::string::npos);
	prof_shift = 0;
}

} // namespace
