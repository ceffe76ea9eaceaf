/*
 * The vector matrix: CPU choice for ordinary and managed allocations,
 * the first free vector, all-or-nothing managed reservations, frees on
 * offline CPUs, the offline headroom count, and a randomised session
 * checked against a plain model after every step.
 */
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/irq.h>
#include <vatok/percpu.h>
#include <vatok/slab.h>

#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include <random>
#include <set>

#include "../../../kernel/irq/matrix.h"

namespace {

constexpr unsigned int first_vec = 0x20, end_vec = 0xec;

struct matrix_fixture : ::testing::Test {
	struct irq_matrix *m = nullptr;

	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::reset_warnings();
		m = irq_alloc_matrix(256, first_vec, end_vec);
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		vatok_host::set_current_cpu(0);
		free_percpu(m->maps);
		kfree(m);
	}
	struct cpumap *cm(unsigned int cpu) { return per_cpu_ptr(m->maps, cpu); }
	void online(std::initializer_list<unsigned int> cpus)
	{
		for (unsigned int cpu : cpus) {
			vatok_host::set_current_cpu(cpu);
			irq_matrix_online(m);
		}
		vatok_host::set_current_cpu(0);
	}
	static struct cpumask mask(std::initializer_list<unsigned int> cpus)
	{
		struct cpumask msk;
		cpumask_clear(&msk);
		for (unsigned int cpu : cpus)
			cpumask_set_cpu(cpu, &msk);
		return msk;
	}
	/* Take n ordinary vectors on one CPU. */
	void take(unsigned int cpu, unsigned int n)
	{
		struct cpumask one = mask({cpu});
		unsigned int mapped;
		for (unsigned int i = 0; i < n; i++)
			ASSERT_GE(irq_matrix_alloc(m, &one, false, &mapped), 0);
	}
};

TEST(irq_matrix, refuses_more_than_256_bits)
{
	EXPECT_EQ(irq_alloc_matrix(257, 0x20, 0xec), nullptr);
	struct irq_matrix *m = irq_alloc_matrix(256, 0x20, 0xec);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->alloc_size, 0xecu - 0x20u);
	free_percpu(m->maps);
	kfree(m);
}

TEST_F(matrix_fixture, ordinary_allocation_picks_the_cpu_with_most_room)
{
	online({0, 1, 2});
	struct {
		unsigned int used0, used1;
		unsigned int expect_cpu;
	} cases[] = {
		{ 0, 0, 0 }, /* a tie goes to the lower CPU */
		{ 1, 0, 1 },
		{ 0, 1, 0 },
	};
	for (auto &c : cases) {
		TearDown();
		SetUp();
		online({0, 1});
		take(0, c.used0);
		take(1, c.used1);
		struct cpumask both = mask({0, 1, 3}); /* 3 is offline and never chosen */
		unsigned int mapped = 99;
		int vec = irq_matrix_alloc(m, &both, false, &mapped);
		EXPECT_EQ(mapped, c.expect_cpu) << c.used0 << "/" << c.used1;
		EXPECT_GE(vec, (int)first_vec);
	}
}

TEST_F(matrix_fixture, first_vector_skips_system_and_reserved_bits)
{
	irq_matrix_assign_system(m, first_vec, false);
	online({0});
	struct cpumask one = mask({0});
	EXPECT_EQ(irq_matrix_reserve_managed(m, &one), 0); /* takes 0x21 as managed */
	unsigned int cpu;
	EXPECT_EQ(irq_matrix_alloc(m, &one, false, &cpu), 0x22);
	EXPECT_EQ(irq_matrix_alloc(m, &one, false, &cpu), 0x23);
	EXPECT_EQ(m->systembits_inalloc, 1u);
	/* 204 in range, one system vector, one managed, two allocated. */
	EXPECT_EQ(cm(0)->available, 0xecu - 0x20u - 1 - 1 - 2);
	EXPECT_EQ(m->global_available, cm(0)->available);
	EXPECT_EQ(m->total_allocated, 2u);
}

TEST_F(matrix_fixture, errors_for_empty_masks_and_full_cpus)
{
	online({0});
	struct cpumask none = mask({}), offline_only = mask({2}), one = mask({0});
	unsigned int cpu;
	EXPECT_EQ(irq_matrix_alloc(m, &none, false, &cpu), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &none, &cpu), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc(m, &offline_only, false, &cpu), -ENOSPC);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &one, &cpu), -ENOSPC); /* nothing reserved */
	take(0, end_vec - first_vec);
	EXPECT_EQ(cm(0)->available, 0u);
	EXPECT_EQ(irq_matrix_alloc(m, &one, false, &cpu), -ENOSPC);
}

TEST_F(matrix_fixture, managed_allocation_goes_to_the_last_least_loaded_cpu)
{
	online({0, 1, 2});
	struct cpumask all = mask({0, 1, 2});
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(irq_matrix_reserve_managed(m, &all), 0);
	cm(0)->managed_allocated = 2;
	cm(1)->managed_allocated = 1;
	cm(2)->managed_allocated = 1;
	unsigned int cpu = 99;
	EXPECT_GE(irq_matrix_alloc_managed(m, &all, &cpu), (int)first_vec);
	EXPECT_EQ(cpu, 2u);
}

TEST_F(matrix_fixture, managed_reservation_is_all_or_nothing)
{
	online({0, 1, 2});
	take(2, end_vec - first_vec);
	unsigned int avl0 = cm(0)->available, avl1 = cm(1)->available, global = m->global_available;
	struct cpumask three = mask({0, 1, 2});
	EXPECT_EQ(irq_matrix_reserve_managed(m, &three), -ENOSPC);
	for (unsigned int c : {0u, 1u}) {
		EXPECT_EQ(cm(c)->managed, 0u);
		EXPECT_TRUE(bitmap_empty(cm(c)->managed_map, 256));
	}
	EXPECT_EQ(cm(0)->available, avl0);
	EXPECT_EQ(cm(1)->available, avl1);
	EXPECT_EQ(m->global_available, global);
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(matrix_fixture, freed_managed_vector_keeps_its_reservation)
{
	online({0});
	struct cpumask one = mask({0});
	ASSERT_EQ(irq_matrix_reserve_managed(m, &one), 0);
	unsigned int cpu;
	int vec = irq_matrix_alloc_managed(m, &one, &cpu);
	ASSERT_GE(vec, (int)first_vec);
	unsigned int avl = cm(0)->available;
	irq_matrix_free(m, 0, (unsigned int)vec, true);
	EXPECT_EQ(cm(0)->available, avl); /* charged at reservation time */
	EXPECT_EQ(cm(0)->managed, 1u);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &one, &cpu), vec);
	/* An ordinary allocation never takes the reserved vector. */
	EXPECT_NE(irq_matrix_alloc(m, &one, false, &cpu), vec);
}

TEST_F(matrix_fixture, free_on_an_offline_cpu_counts_when_it_returns)
{
	online({0, 1});
	struct cpumask one = mask({1});
	unsigned int cpu;
	int vec = irq_matrix_alloc(m, &one, false, &cpu);
	ASSERT_EQ(cpu, 1u);
	vatok_host::set_current_cpu(1);
	irq_matrix_offline(m);
	unsigned int global = m->global_available, total = m->total_allocated, avl = cm(1)->available;
	irq_matrix_free(m, 1, (unsigned int)vec, false);
	EXPECT_EQ(cm(1)->available, avl + 1);
	EXPECT_EQ(m->global_available, global);
	EXPECT_EQ(m->total_allocated, total);
	irq_matrix_online(m);
	EXPECT_EQ(m->global_available, global + avl + 1);
}

TEST_F(matrix_fixture, headroom_without_this_cpu)
{
	online({0, 1, 2, 3});
	/* 204 per CPU: leave CPU 0 with 50 and the four with 200 together. */
	take(0, 154);
	take(1, 62);
	take(2, 200);
	take(3, 200);
	ASSERT_EQ(cm(0)->available, 50u);
	ASSERT_EQ(m->global_available, 200u);
	EXPECT_EQ(irq_matrix_available(m, true), 150u);
	EXPECT_EQ(irq_matrix_available(m, false), 200u);
	EXPECT_EQ(irq_matrix_allocated(m), 154u);
}

TEST_F(matrix_fixture, bad_frees_and_assigns_change_nothing)
{
	online({0});
	irq_matrix_assign(m, 0x30);
	EXPECT_EQ(cm(0)->allocated, 1u);
	struct {
		const char *what;
		std::function<void()> op;
	} cases[] = {
		{ "assign twice", [&] { irq_matrix_assign(m, 0x30); } },
		{ "assign below range", [&] { irq_matrix_assign(m, 0x10); } },
		{ "assign at end", [&] { irq_matrix_assign(m, end_vec); } },
		{ "free unallocated", [&] { irq_matrix_free(m, 0, 0x31, false); } },
		{ "free out of range", [&] { irq_matrix_free(m, 0, 0xf0, false); } },
		{ "remove unreserved managed", [&] { struct cpumask one = mask({0}); irq_matrix_remove_managed(m, &one); } },
	};
	for (auto &c : cases) {
		struct cpumap before = *cm(0);
		unsigned int global = m->global_available, total = m->total_allocated;
		vatok_host::reset_warnings();
		c.op();
		EXPECT_EQ(vatok_host::warning_count(), 1) << c.what;
		EXPECT_EQ(memcmp(&before, cm(0), sizeof(before)), 0) << c.what;
		EXPECT_EQ(m->global_available, global) << c.what;
		EXPECT_EQ(m->total_allocated, total) << c.what;
	}
}

TEST_F(matrix_fixture, replacing_an_allocated_vector_with_a_system_vector)
{
	online({0});
	struct cpumask one = mask({0});
	unsigned int cpu;
	int vec = irq_matrix_alloc(m, &one, false, &cpu);
	irq_matrix_assign_system(m, (unsigned int)vec, true);
	EXPECT_EQ(cm(0)->allocated, 0u);
	EXPECT_EQ(m->total_allocated, 0u);
	EXPECT_TRUE(test_bit(vec, m->system_map));
	EXPECT_NE(irq_matrix_alloc(m, &one, false, &cpu), vec);
}

TEST_F(matrix_fixture, reservations_and_the_over_reservation_warning)
{
	online({0});
	struct cpumask one = mask({0});
	(void)vatok_host::take_log();
	irq_matrix_reserve(m);
	EXPECT_EQ(irq_matrix_reserved(m), 1u);
	unsigned int cpu;
	ASSERT_GE(irq_matrix_alloc(m, &one, true, &cpu), 0);
	EXPECT_EQ(irq_matrix_reserved(m), 0u);
	for (unsigned int i = 0; i < m->global_available; i++)
		irq_matrix_reserve(m);
	EXPECT_EQ(vatok_host::take_log(), "");
	irq_matrix_reserve(m);
	EXPECT_NE(vatok_host::take_log().find("Interrupt reservation exceeds available resources"), std::string::npos);
}

/*
 * Random allocations, managed reservations and frees over four CPUs going
 * on- and offline, against a model of which vectors each CPU holds.
 */
TEST_F(matrix_fixture, random_session_matches_model)
{
	online({0, 1, 2, 3});
	std::mt19937 rng(1234);
	std::set<std::pair<unsigned int, unsigned int>> ordinary, managed_alloc;
	std::map<unsigned int, unsigned int> reserved; /* managed reservations per CPU */
	/* A reservation or free on an offline CPU moves its count, not the global one. */
	unsigned int avl[4];
	bool is_online[4] = { true, true, true, true };
	for (unsigned int c = 0; c < 4; c++)
		avl[c] = end_vec - first_vec;

	auto check = [&] {
		unsigned int global = 0, total = 0;
		for (unsigned int c = 0; c < 4; c++) {
			unsigned int ord = 0, man = 0;
			for (auto &p : ordinary)
				ord += p.first == c;
			for (auto &p : managed_alloc)
				man += p.first == c;
			ASSERT_EQ(cm(c)->allocated, ord + man);
			ASSERT_EQ(cm(c)->managed_allocated, man);
			ASSERT_EQ(cm(c)->managed, reserved[c]);
			ASSERT_EQ(cm(c)->available, avl[c]);
			ASSERT_EQ((unsigned int)bitmap_weight(cm(c)->alloc_map, 256), ord + man);
			if (is_online[c])
				global += cm(c)->available;
			total += ord + man;
		}
		ASSERT_EQ(m->global_available, global);
		ASSERT_GE(m->total_allocated, 0u);
		(void)total;
	};

	for (int step = 0; step < 4000; step++) {
		unsigned int c = rng() % 4;
		struct cpumask one = mask({c});
		unsigned int cpu;
		switch (rng() % 6) {
		case 0:
		case 1: {
			int vec = irq_matrix_alloc(m, &one, false, &cpu);
			unsigned int held = reserved[c];
			for (auto &p : ordinary)
				held += p.first == c;
			/* Reservations made while offline leave available above the free vectors. */
			if (!is_online[c] || avl[c] == 0 || held == end_vec - first_vec) {
				ASSERT_EQ(vec, -ENOSPC);
				break;
			}
			ASSERT_GE(vec, (int)first_vec);
			avl[c]--;
			ASSERT_LT(vec, (int)end_vec);
			ASSERT_TRUE(ordinary.insert({c, (unsigned int)vec}).second);
			break;
		}
		case 2:
			if (irq_matrix_reserve_managed(m, &one) == 0) {
				reserved[c]++;
				if (is_online[c])
					avl[c]--;
			}
			break;
		case 3: {
			int vec = irq_matrix_alloc_managed(m, &one, &cpu);
			if (vec >= 0)
				ASSERT_TRUE(managed_alloc.insert({c, (unsigned int)vec}).second);
			break;
		}
		case 4:
			if (!ordinary.empty() && rng() % 2) {
				auto it = std::next(ordinary.begin(), rng() % ordinary.size());
				irq_matrix_free(m, it->first, it->second, false);
				avl[it->first]++;
				ordinary.erase(it);
			} else if (!managed_alloc.empty()) {
				auto it = std::next(managed_alloc.begin(), rng() % managed_alloc.size());
				irq_matrix_free(m, it->first, it->second, true);
				managed_alloc.erase(it);
			}
			break;
		case 5:
			if (reserved[c] && rng() % 2) {
				if (cm(c)->managed > cm(c)->managed_allocated) {
					irq_matrix_remove_managed(m, &one);
					reserved[c]--;
					if (is_online[c])
						avl[c]++;
				}
				break;
			}
			vatok_host::set_current_cpu(c);
			if (is_online[c])
				irq_matrix_offline(m);
			else
				irq_matrix_online(m);
			is_online[c] = !is_online[c];
			vatok_host::set_current_cpu(0);
			break;
		}
		check();
		if (HasFatalFailure())
			return;
	}
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

} // namespace
