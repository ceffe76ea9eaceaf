/* Heap sort, list merge sort and binary search. */
#include <vatok/bsearch.h>
#include <vatok/list.h>
#include <vatok/list_sort.h>
#include <vatok/sort.h>
#include <vatok/string.h>

namespace {

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

int calls;
int cmp_counting(const void *a, const void *b)
{
	calls++;
	return cmp_int(a, b);
}

TEST(Sort, NothingToDoForFewElements)
{
	int v[2] = { 2, 1 };
	calls = 0;
	sort(v, 0, sizeof(int), cmp_counting, nullptr);
	sort(v, 1, sizeof(int), cmp_counting, nullptr);
	sort(v, 2, 0, cmp_counting, nullptr);
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(v[0], 2);
}

template <size_t N> struct blob {
	unsigned char b[N];
};

template <size_t N> void sort_blobs()
{
	std::mt19937 rng(N);
	std::vector<blob<N>> v(777);
	for (auto &e : v)
		for (auto &c : e.b)
			c = rng();
	auto cmp = [](const void *a, const void *b) { return memcmp(a, b, N); };
	sort(v.data(), v.size(), N, +cmp, nullptr);
	for (size_t i = 1; i < v.size(); i++)
		ASSERT_LE(memcmp(&v[i - 1], &v[i], N), 0) << N;
}

/* 12 bytes: 32-bit words; 16: 64-bit words; 6: bytes. All must sort whole elements. */
TEST(Sort, BuiltinSwapsBySize)
{
	sort_blobs<12>();
	sort_blobs<16>();
	sort_blobs<6>();
	sort_blobs<1>();
}

int swaps;
void swap_int(void *a, void *b, int size)
{
	swaps++;
	std::swap(*(int *)a, *(int *)b);
}

int cmp_r(const void *a, const void *b, const void *priv)
{
	return *(const int *)priv * cmp_int(a, b);
}

TEST(Sort, CallbacksAndReverseOrder)
{
	std::vector<int> v(1000);
	std::mt19937 rng(3);
	for (auto &x : v)
		x = rng() % 500;
	auto want = v;
	std::sort(want.begin(), want.end());
	swaps = 0;
	sort(v.data(), v.size(), sizeof(int), cmp_int, swap_int);
	EXPECT_EQ(v, want);
	EXPECT_GT(swaps, 0);
	int desc = -1;
	sort_r(v.data(), v.size(), sizeof(int), cmp_r, nullptr, &desc);
	std::reverse(want.begin(), want.end());
	EXPECT_EQ(v, want);
}

struct elem {
	struct list_head list;
	int key, seq;
};

int same_args;
int cmp_elem(void *priv, const struct list_head *a, const struct list_head *b)
{
	if (a == b)
		same_args++;
	return container_of(a, elem, list)->key - container_of(b, elem, list)->key;
}

TEST(ListSort, StableAndRelinked)
{
	for (int n : { 0, 1, 2, 3, 17, 1000 }) {
		LIST_HEAD(head);
		std::vector<elem> v(n);
		std::mt19937 rng(n);
		for (int i = 0; i < n; i++) {
			v[i].key = rng() % 10;
			v[i].seq = i;
			list_add_tail(&v[i].list, &head);
		}
		list_sort(nullptr, &head, cmp_elem);
		int count = 0;
		struct list_head *prev = &head;
		for (struct list_head *p = head.next; p != &head; prev = p, p = p->next) {
			ASSERT_EQ(p->prev, prev);
			elem *e = container_of(p, elem, list);
			if (prev != &head) {
				elem *pe = container_of(prev, elem, list);
				ASSERT_TRUE(pe->key < e->key || (pe->key == e->key && pe->seq < e->seq));
			}
			count++;
		}
		EXPECT_EQ(head.prev, prev);
		EXPECT_EQ(count, n);
	}
}

TEST(ListSort, LongSortedTailYields)
{
	LIST_HEAD(head);
	std::vector<elem> v(1000);
	for (int i = 0; i < 1000; i++) {
		v[i].key = i;
		list_add_tail(&v[i].list, &head);
	}
	same_args = 0;
	list_sort(nullptr, &head, cmp_elem);
	EXPECT_GT(same_args, 0);
}

TEST(Bsearch, FindsOrNot)
{
	int v[] = { 1, 3, 5, 7, 9, 11 };
	calls = 0;
	EXPECT_EQ(bsearch(&v[0], v, 0, sizeof(int), cmp_counting), nullptr);
	EXPECT_EQ(calls, 0);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(bsearch(&v[i], v, 6, sizeof(int), cmp_int), &v[i]);
	for (int k : { 0, 2, 12 })
		EXPECT_EQ(bsearch(&k, v, 6, sizeof(int), cmp_int), nullptr);
}

} // namespace
