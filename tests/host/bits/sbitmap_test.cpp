/* Scalable bitmaps and bitmap queues: layout, hints, lazy frees, batches, wake-ups, many processors. */
#include <vatok/errno.h>
#include <vatok/sbitmap.h>
#include <vatok/seq_file.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct Sbitmap : ::testing::Test {
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
	}
	void TearDown() override { vatok_host::set_current_cpu(0); }
};

unsigned int &hint_of(struct sbitmap *sb, unsigned int cpu)
{
	return *per_cpu_ptr(sb->alloc_hint, cpu);
}

std::string show_bits(struct sbitmap *sb)
{
	char buf[512];
	struct seq_file m = {buf, sizeof(buf), 0, nullptr};

	sbitmap_bitmap_show(sb, &m);
	return std::string(buf, m.count);
}

/* A waiter entry that counts its wake-ups instead of sleeping. */
struct counted_wait {
	struct sbq_wait w;
	int woken = 0;
};

int count_wake(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	auto *cw = container_of(wq_entry, struct counted_wait, w.wait);
	cw->woken++;
	list_del_init(&wq_entry->entry);
	return 1;
}

void prepare_counted(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, counted_wait *cw)
{
	sbq_wait_init(&cw->w);
	sbitmap_prepare_to_wait(sbq, ws, &cw->w, TASK_UNINTERRUPTIBLE);
	cw->w.wait.func = count_wake;
}

} // namespace

TEST_F(Sbitmap, LayoutAndErrors)
{
	struct {
		unsigned int depth;
		int shift;
		unsigned int want_shift, want_map_nr, want_last;
	} cases[] = {
		{4, -1, 0, 4, 1},     {7, -1, 0, 7, 1},    {8, -1, 1, 4, 2},   {20, -1, 2, 5, 4},
		{63, -1, 3, 8, 7},    {64, -1, 4, 4, 16},  {255, -1, 5, 8, 31}, {300, -1, 6, 5, 44},
		{3, -1, 6, 1, 3},     {100, 3, 3, 13, 4},
	};
	for (auto &c : cases) {
		struct sbitmap sb;
		ASSERT_EQ(sbitmap_init_node(&sb, c.depth, c.shift, GFP_KERNEL, -1, false, true), 0);
		EXPECT_EQ(sb.shift, c.want_shift) << "depth " << c.depth;
		EXPECT_EQ(sb.map_nr, c.want_map_nr) << "depth " << c.depth;
		EXPECT_EQ(__map_depth(&sb, sb.map_nr - 1), c.want_last) << "depth " << c.depth;
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			EXPECT_LT(hint_of(&sb, cpu), c.depth);
		sbitmap_free(&sb);
	}

	struct sbitmap sb;
	EXPECT_EQ(sbitmap_init_node(&sb, 64, 7, GFP_KERNEL, -1, false, true), -EINVAL);

	ASSERT_EQ(sbitmap_init_node(&sb, 0, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(sb.map, nullptr);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(sbitmap_weight(&sb), 0u);
	EXPECT_FALSE(sbitmap_any_bit_set(&sb));
	sbitmap_free(&sb);

	/* A failed word allocation leaves nothing behind. */
	long live = vatok_host::live_allocations();
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(sbitmap_init_node(&sb, 64, -1, GFP_KERNEL, -1, false, true), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(vatok_host::live_allocations(), live);

	/* Without hints, get is refused with a warning. */
	ASSERT_EQ(sbitmap_init_node(&sb, 16, -1, GFP_KERNEL, -1, false, false), 0);
	int warns = vatok_host::warning_count();
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_LE(vatok_host::warning_count(), warns + 1) << "a one-time warning";
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, GetFoldsClearedAndMovesHint)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 16, 2, GFP_KERNEL, -1, false, true), 0);

	hint_of(&sb, 0) = 0;
	std::set<int> got;
	for (int i = 0; i < 16; i++) {
		int nr = sbitmap_get(&sb);
		ASSERT_GE(nr, 0);
		EXPECT_TRUE(got.insert(nr).second) << "bit " << nr << " handed out twice";
	}
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(hint_of(&sb, 0), 0u) << "a failed search restarts at 0";
	EXPECT_EQ(sbitmap_weight(&sb), 16u);

	/* All bits freed lazily: the next get folds them back. */
	for (int nr = 0; nr < 16; nr++)
		sbitmap_deferred_clear_bit(&sb, nr);
	EXPECT_EQ(sbitmap_weight(&sb), 0u);
	EXPECT_FALSE(sbitmap_any_bit_set(&sb));
	EXPECT_EQ(sbitmap_get(&sb), 0);
	EXPECT_EQ(sb.map[0].cleared, 0ul);
	EXPECT_EQ(sbitmap_weight(&sb), 1u);

	/*
	 * The hint picks the word, searched from its start; only a hint that
	 * was used moves on, and from the second-to-last bit it restarts at 0.
	 */
	for (int nr = 1; nr < 16; nr++)
		if (nr != 8 && nr != 12 && nr != 13)
			sbitmap_clear_bit(&sb, nr);
	hint_of(&sb, 0) = 9;
	EXPECT_EQ(sbitmap_get(&sb), 9);
	EXPECT_EQ(hint_of(&sb, 0), 10u);
	hint_of(&sb, 0) = 15;
	EXPECT_EQ(sbitmap_get(&sb), 14);
	EXPECT_EQ(hint_of(&sb, 0), 15u) << "a bit other than the hint leaves it alone";
	hint_of(&sb, 0) = 14;
	sbitmap_clear_bit(&sb, 14);
	EXPECT_EQ(sbitmap_get(&sb), 14);
	EXPECT_EQ(hint_of(&sb, 0), 0u);

	/* An out-of-range hint (after a shrink) is replaced by a random one. */
	hint_of(&sb, 0) = 1000;
	int nr = sbitmap_get(&sb);
	EXPECT_GE(nr, 0);
	EXPECT_LT(nr, 16);
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, RoundRobinHandsOutInOrder)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 8, 2, GFP_KERNEL, -1, true, true), 0);
	EXPECT_EQ(hint_of(&sb, 0), 0u) << "round robin starts at 0";
	for (int want = 0; want < 6; want++)
		EXPECT_EQ(sbitmap_get(&sb), want);
	sbitmap_clear_bit(&sb, 0);
	EXPECT_EQ(sbitmap_get(&sb), 6) << "a freed low bit is not re-used before the end";
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, ShallowStaysLow)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 256, 6, GFP_KERNEL, -1, false, true), 0);
	int count = 0;
	for (;;) {
		int nr = sbitmap_get_shallow(&sb, 2);
		if (nr < 0)
			break;
		EXPECT_LT(nr % 64, 2) << "bit " << nr;
		count++;
	}
	EXPECT_EQ(count, 8) << "two bits in each of four words";
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, ForEachSetWrapsOnce)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 20, -1, GFP_KERNEL, -1, false, true), 0);
	for (unsigned int nr : {0u, 3u, 9u, 19u})
		sbitmap_set_bit(&sb, nr);
	sbitmap_deferred_clear_bit(&sb, 9);

	std::vector<unsigned int> seen;
	__sbitmap_for_each_set(
		&sb, 5,
		[](struct sbitmap *, unsigned int bitnr, void *data) {
			((std::vector<unsigned int> *)data)->push_back(bitnr);
			return true;
		},
		&seen);
	EXPECT_EQ(seen, (std::vector<unsigned int>{19, 0, 3}));
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, BitDumpAndShow)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 20, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(show_bits(&sb), "00000000: 0000 00\n");
	sbitmap_set_bit(&sb, 0);
	sbitmap_set_bit(&sb, 19);
	EXPECT_EQ(show_bits(&sb), "00000000: 0100 08\n");
	sbitmap_free(&sb);

	ASSERT_EQ(sbitmap_init_node(&sb, 136, 6, GFP_KERNEL, -1, false, true), 0);
	sbitmap_set_bit(&sb, 135);
	EXPECT_EQ(show_bits(&sb), "00000000: 0000 0000 0000 0000 0000 0000 0000 0000\n00000010: 80\n");

	char buf[256];
	struct seq_file m = {buf, sizeof(buf), 0, nullptr};
	sbitmap_set_bit(&sb, 1);
	sbitmap_deferred_clear_bit(&sb, 1);
	sbitmap_show(&sb, &m);
	EXPECT_EQ(std::string(buf, m.count), "depth=136\nbusy=1\ncleared=1\nbits_per_word=64\nmap_nr=3\n");
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, QueueShow)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 16, -1, false, GFP_KERNEL, -1), 0);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		*per_cpu_ptr(sbq.sb.alloc_hint, cpu) = cpu * 3;
	counted_wait w;
	prepare_counted(&sbq, &sbq.ws[1], &w);

	char buf[1024];
	struct seq_file m = {buf, sizeof(buf), 0, nullptr};
	sbitmap_queue_show(&sbq, &m);
	EXPECT_EQ(std::string(buf, m.count),
		  "depth=16\nbusy=0\ncleared=0\nbits_per_word=4\nmap_nr=4\n"
		  "alloc_hint={0, 3, 6, 9}\nwake_batch=2\nwake_index=0\nws_active=1\nws={\n"
		  "\t{.wait=inactive},\n\t{.wait=active},\n\t{.wait=inactive},\n\t{.wait=inactive},\n"
		  "\t{.wait=inactive},\n\t{.wait=inactive},\n\t{.wait=inactive},\n\t{.wait=inactive},\n}\n"
		  "round_robin=0\nmin_shallow_depth=4294967295\n");
	sbitmap_finish_wait(&sbq, &sbq.ws[1], &w.w);
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, WakeBatchTable)
{
	struct {
		unsigned int depth;
		int shift;
		unsigned int min_shallow, want;
	} cases[] = {
		{256, 6, UINT_MAX, 8}, {16, -1, UINT_MAX, 2}, {4, -1, UINT_MAX, 1}, {256, 6, 1, 1}, {256, 6, 16, 8},
		{128, 6, 8, 2},
	};
	for (auto &c : cases) {
		struct sbitmap_queue sbq;
		ASSERT_EQ(sbitmap_queue_init_node(&sbq, c.depth, c.shift, false, GFP_KERNEL, -1), 0);
		if (c.min_shallow != UINT_MAX)
			sbitmap_queue_min_shallow_depth(&sbq, c.min_shallow);
		EXPECT_EQ(sbq.wake_batch, c.want) << "depth " << c.depth << " shallow " << c.min_shallow;
		sbitmap_queue_free(&sbq);
	}

	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 256, 6, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_recalculate_wake_batch(&sbq, 16);
	EXPECT_EQ(sbq.wake_batch, 2u);
	sbitmap_queue_recalculate_wake_batch(&sbq, 0);
	EXPECT_EQ(sbq.wake_batch, 8u) << "no users counts as one";
	sbitmap_queue_resize(&sbq, 16);
	EXPECT_EQ(sbq.wake_batch, 2u);
	EXPECT_EQ(sbq.sb.map_nr, 1u);

	int warns = vatok_host::warning_count();
	sbitmap_queue_min_shallow_depth(&sbq, 4);
	EXPECT_GE(sbitmap_queue_get_shallow(&sbq, 2), 0);
	EXPECT_LE(vatok_host::warning_count(), warns + 1) << "shallower than promised: a one-time warning";
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, FreesWakeInBatches)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 32, 3, false, GFP_KERNEL, -1), 0);
	ASSERT_EQ(sbq.wake_batch, 4u);

	int tags[32];
	for (int &t : tags)
		t = __sbitmap_queue_get(&sbq);

	/* Frees with nobody waiting are not counted towards later wake-ups. */
	for (int i = 0; i < 3; i++)
		sbitmap_queue_clear(&sbq, tags[i], 0);
	EXPECT_EQ(atomic_read(&sbq.completion_cnt), 0);

	counted_wait w[6];
	for (auto &cw : w)
		prepare_counted(&sbq, &sbq.ws[0], &cw);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 6);

	for (int i = 3; i < 6; i++)
		sbitmap_queue_clear(&sbq, tags[i], 0);
	for (auto &cw : w)
		EXPECT_EQ(cw.woken, 0);
	sbitmap_queue_clear(&sbq, tags[6], 0);
	int woken = 0;
	for (auto &cw : w)
		woken += cw.woken;
	EXPECT_EQ(woken, 4) << "the fourth free wakes a batch";
	EXPECT_EQ(atomic_read(&sbq.wake_index), 1);

	/* The rest wait on queue 0; the index now points past it, the search wraps round. */
	for (int i = 7; i < 11; i++)
		sbitmap_queue_clear(&sbq, tags[i], 0);
	woken = 0;
	for (auto &cw : w)
		woken += cw.woken;
	EXPECT_EQ(woken, 6);

	for (auto &cw : w)
		sbitmap_finish_wait(&sbq, &sbq.ws[0], &cw.w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);

	/* The hint of the freeing processor now points at the last tag freed. */
	EXPECT_EQ(*per_cpu_ptr(sbq.sb.alloc_hint, 0), (unsigned int)tags[10]);

	/* Non-exclusive waiters: added once, woken by wake_all. */
	counted_wait nw;
	sbq_wait_init(&nw.w);
	nw.w.wait.func = count_wake;
	sbitmap_add_wait_queue(&sbq, &sbq.ws[3], &nw.w);
	sbitmap_add_wait_queue(&sbq, &sbq.ws[3], &nw.w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	sbitmap_queue_wake_all(&sbq);
	EXPECT_EQ(nw.woken, 1);
	sbitmap_del_wait_queue(&nw.w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, BatchGetAndClear)
{
	struct sbitmap_queue sbq;
	unsigned int offset = 0;

	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 128, 6, true, GFP_KERNEL, -1), 0);
	EXPECT_EQ(__sbitmap_queue_get_batch(&sbq, 4, &offset), 0ul) << "round robin has no batches";
	sbitmap_queue_free(&sbq);

	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 128, 6, false, GFP_KERNEL, -1), 0);
	*per_cpu_ptr(sbq.sb.alloc_hint, 0) = 0;
	sbq.sb.map[0].word = (1UL << 60) - 1; /* first clear bit at 60 */
	sbq.sb.map[1].word = 0x2;             /* bit 65 held by someone else */
	unsigned long mask = __sbitmap_queue_get_batch(&sbq, 8, &offset);
	EXPECT_EQ(offset, 64u) << "8 tags do not fit above bit 60";
	EXPECT_EQ(mask, 0xfful & ~0x2ul) << "a held tag leaves a hole";
	EXPECT_EQ(sbq.sb.map[1].word, 0xfful);

	EXPECT_EQ(__sbitmap_queue_get_batch(&sbq, 64, &offset), 0ul) << "no word has 64 free tags in a row";

	int tags[] = {64 + 10, 64 + 12, 64 + 17, 10 + 59};
	sbitmap_queue_clear_batch(&sbq, 10, tags, 4);
	EXPECT_EQ(sbq.sb.map[0].word, ((1UL << 60) - 1) & ~(1UL << 59));
	EXPECT_EQ(sbq.sb.map[1].word, 0xfful & ~(1UL << 0) & ~(1UL << 2) & ~(1UL << 7));
	EXPECT_EQ(*per_cpu_ptr(sbq.sb.alloc_hint, 0), 59u);
	sbitmap_queue_free(&sbq);
}
