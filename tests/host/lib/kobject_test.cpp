/*
 * Kobjects and hot-plug events: adding under parents and ksets, names,
 * paths, rename, release order, the namespace registry, the environment of
 * an event with its limits, and synthetic events.
 */
#include <vatok/errno.h>
#include <vatok/kobject.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>
#include <vatok_host/sysfs.h>

namespace {

/* Every release in order, and the environment of every event the kset sees. */
std::vector<std::string> released;
std::vector<std::vector<std::string>> events;
std::vector<std::string> extra_vars;

struct thing {
	struct kobject kobj;
};

void thing_release(struct kobject *kobj)
{
	released.push_back(kobject_name(kobj));
	delete container_of(kobj, struct thing, kobj);
}

const struct kobj_type thing_type = { .release = thing_release };

int record_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	for (const std::string &v : extra_vars)
		if (add_uevent_var(env, "%s", v.c_str()))
			return -ENOMEM;
	std::vector<std::string> vars;
	for (int k = 0; k < env->envp_idx; k++)
		vars.push_back(env->envp[k]);
	events.push_back(vars);
	return 0;
}

const struct kset_uevent_ops record_ops = { .uevent = record_uevent };

class kobject_test : public ::testing::Test {
protected:
	struct kset *set = nullptr;

	void SetUp() override
	{
		released.clear();
		events.clear();
		extra_vars.clear();
		vatok_host::take_log();
		vatok_host::reset_warnings();
		set = kset_create_and_add("devices", &record_ops, nullptr);
		ASSERT_NE(set, nullptr);
	}
	void TearDown() override { kset_unregister(set); }

	struct thing *make(const char *name, struct kobject *parent, bool in_set = true)
	{
		struct thing *t = new thing{};
		if (in_set)
			t->kobj.kset = set;
		EXPECT_EQ(kobject_init_and_add(&t->kobj, &thing_type, parent, "%s", name), 0);
		return t;
	}
};

TEST_F(kobject_test, names_and_paths)
{
	struct thing *a = make("a/b", nullptr);
	EXPECT_STREQ(kobject_name(&a->kobj), "a!b");
	EXPECT_EQ(kobject_set_name(&a->kobj, nullptr), 0);
	EXPECT_STREQ(kobject_name(&a->kobj), "a!b");

	struct thing *c = make("c", &a->kobj);
	char *path = kobject_get_path(&c->kobj, GFP_KERNEL);
	EXPECT_STREQ(path, "/devices/a!b/c");
	kfree(path);

	struct thing *f = new thing{};
	kobject_init(&f->kobj, &thing_type);
	EXPECT_EQ(kobject_set_name(&f->kobj, "fixed"), 0);
	EXPECT_STREQ(f->kobj.name, "fixed");
	kobject_put(&f->kobj);

	kobject_put(&c->kobj);
	kobject_put(&a->kobj);
	EXPECT_EQ(released, (std::vector<std::string>{ "fixed", "c", "a!b" }));
}

TEST_F(kobject_test, adding_to_a_kset_and_same_names)
{
	struct thing *x = make("x", nullptr);
	struct thing *y = make("y", nullptr);
	EXPECT_EQ(x->kobj.parent, &set->kobj);
	EXPECT_EQ(vatok_host::sysfs_list(&set->kobj), (std::vector<std::string>{ "x", "y" }));
	EXPECT_EQ(set->list.next, &x->kobj.entry);
	EXPECT_EQ(set->list.prev, &y->kobj.entry);

	struct thing *dup = new thing{};
	dup->kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&dup->kobj, &thing_type, nullptr, "x"), -EEXIST);
	EXPECT_NE(vatok_host::take_log().find(
			  "kobject_add_internal failed for x with -EEXIST, don't try to register things with the same name in the same directory."),
		  std::string::npos);
	EXPECT_EQ(dup->kobj.parent, nullptr);
	EXPECT_FALSE(dup->kobj.state_in_sysfs);
	kobject_put(&dup->kobj);
	EXPECT_EQ(released, (std::vector<std::string>{ "x" }));
	EXPECT_EQ(x->kobj.state_in_sysfs, 1u);

	/* The first of two same-named members, with a reference taken. */
	struct kobject *found = kset_find_obj(set, "y");
	EXPECT_EQ(found, &y->kobj);
	EXPECT_EQ(kref_read(&y->kobj.kref), 2u);
	kobject_put(found);
	EXPECT_EQ(kset_find_obj(set, "none"), nullptr);

	kobject_put(&x->kobj);
	kobject_put(&y->kobj);
	EXPECT_TRUE(vatok_host::sysfs_list(&set->kobj).empty());
}

TEST_F(kobject_test, the_last_put_of_an_announced_object_removes_and_releases_it_then_its_parent)
{
	struct thing *parent = make("parent", nullptr);
	struct thing *child = make("child", &parent->kobj);
	ASSERT_EQ(kobject_uevent(&child->kobj, KOBJ_ADD), 0);
	EXPECT_TRUE(child->kobj.state_add_uevent_sent);
	events.clear();

	kobject_put(&parent->kobj); /* the child still holds it */
	EXPECT_TRUE(released.empty());
	kobject_put(&child->kobj);
	EXPECT_EQ(released, (std::vector<std::string>{ "child", "parent" }));
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0][0], "ACTION=remove");
	EXPECT_EQ(events[0][1], "DEVPATH=/devices/parent/child");
}

TEST_F(kobject_test, renames_send_a_move_event_with_the_old_path)
{
	struct thing *t = make("old", nullptr);
	u64 seq = uevent_seqnum;
	ASSERT_EQ(kobject_rename(&t->kobj, "new"), 0);
	EXPECT_STREQ(kobject_name(&t->kobj), "new");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (std::vector<std::string>{ "ACTION=move", "DEVPATH=/devices/new", "SUBSYSTEM=devices",
							"DEVPATH_OLD=/devices/old" }));
	EXPECT_EQ(uevent_seqnum, seq + 1);

	struct thing *other = make("other", nullptr);
	EXPECT_EQ(kobject_rename(&other->kobj, "new"), -EEXIST);
	EXPECT_STREQ(kobject_name(&other->kobj), "other");

	struct thing *top = new thing{};
	ASSERT_EQ(kobject_init_and_add(&top->kobj, &thing_type, nullptr, "top"), 0);
	EXPECT_EQ(kobject_rename(&top->kobj, "x"), -EINVAL);
	/* No kset up the chain: no event, no sequence number. */
	seq = uevent_seqnum;
	EXPECT_EQ(kobject_uevent(&top->kobj, KOBJ_CHANGE), -EINVAL);
	EXPECT_EQ(uevent_seqnum, seq);

	EXPECT_EQ(kobject_move(&t->kobj, &other->kobj), 0);
	char *path = kobject_get_path(&t->kobj, GFP_KERNEL);
	EXPECT_STREQ(path, "/devices/other/new");
	kfree(path);

	kobject_put(&t->kobj);
	kobject_put(&other->kobj);
	kobject_put(&top->kobj);
}

TEST_F(kobject_test, misuse_is_reported_and_harmless)
{
	struct thing *t = new thing{};
	EXPECT_EQ(kobject_add(&t->kobj, nullptr, "x"), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("tried to add an uninitialized object"), std::string::npos);
	kobject_init(&t->kobj, nullptr);
	EXPECT_NE(vatok_host::take_log().find("must have a ktype to be initialized properly!"), std::string::npos);
	kobject_init(&t->kobj, &thing_type);
	kobject_init(&t->kobj, &thing_type);
	EXPECT_NE(vatok_host::take_log().find("tried to init an initialized object"), std::string::npos);

	EXPECT_EQ(kobject_add(&t->kobj, nullptr, "%s", ""), -EINVAL);
	EXPECT_EQ(vatok_host::warning_count(), 1);

	/* Never added: release runs, no parent reference is dropped. */
	kobject_put(&t->kobj);
	EXPECT_EQ(released, (std::vector<std::string>{ "" }));

	vatok_host::sysfs_fail_next_create(-ENOMEM);
	struct thing *u = new thing{};
	u->kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&u->kobj, &thing_type, nullptr, "u"), -ENOMEM);
	EXPECT_TRUE(list_empty(&u->kobj.entry));
	EXPECT_EQ(kref_read(&set->kobj.kref), 1u);
	kobject_put(&u->kobj);
}

TEST_F(kobject_test, namespace_types_register_once)
{
	static const struct kobj_ns_type_operations net = { .type = KOBJ_NS_TYPE_NET };
	static const struct kobj_ns_type_operations none = { .type = KOBJ_NS_TYPE_NONE };
	static const struct kobj_ns_type_operations beyond = { .type = KOBJ_NS_TYPES };
	EXPECT_EQ(kobj_ns_type_register(&none), -EINVAL);
	EXPECT_EQ(kobj_ns_type_register(&beyond), -EINVAL);
	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NONE));
	EXPECT_EQ(kobj_ns_initial(KOBJ_NS_TYPE_NET), nullptr);
	if (!kobj_ns_type_registered(KOBJ_NS_TYPE_NET))
		EXPECT_EQ(kobj_ns_type_register(&net), 0);
	EXPECT_EQ(kobj_ns_type_register(&net), -EBUSY);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPE_NET), 1);
}

TEST_F(kobject_test, event_variables_in_order_and_within_their_limits)
{
	struct thing *t = make("x", nullptr);
	char extra[] = "EXTRA=1";
	char *envp[] = { extra, nullptr };
	extra_vars = { "MODALIAS=a", "KEEP=1", "MODALIAS=b" };
	u64 seq = uevent_seqnum;
	ASSERT_EQ(kobject_uevent_env(&t->kobj, KOBJ_ADD, envp), 0);
	EXPECT_EQ(events[0], (std::vector<std::string>{ "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=devices",
							"EXTRA=1", "MODALIAS=a", "KEEP=1", "MODALIAS=b" }));
	EXPECT_EQ(uevent_seqnum, seq + 1);

	ASSERT_EQ(kobject_uevent(&t->kobj, KOBJ_UNBIND), 0);

	/* 64 variables fit, the 65th does not. */
	struct kobj_uevent_env *e = (struct kobj_uevent_env *)kzalloc(sizeof(*e), GFP_KERNEL);
	for (int k = 0; k < 64; k++)
		ASSERT_EQ(add_uevent_var(e, "K%d=", k), 0);
	EXPECT_EQ(add_uevent_var(e, "X=1"), -ENOMEM);
	EXPECT_EQ(e->envp_idx, 64);
	/* A text exactly one byte shorter than the free space fits; one more does not. */
	memset(e, 0, sizeof(*e));
	std::string fill(UEVENT_BUFFER_SIZE - 1, 'v');
	EXPECT_EQ(add_uevent_var(e, "%s", fill.c_str()), 0);
	EXPECT_EQ(e->buflen, UEVENT_BUFFER_SIZE);
	EXPECT_EQ(add_uevent_var(e, "%s", ""), -ENOMEM);
	memset(e, 0, sizeof(*e));
	fill += 'v';
	EXPECT_EQ(add_uevent_var(e, "%s", fill.c_str()), -ENOMEM);
	EXPECT_EQ(e->buflen, 0);
	EXPECT_EQ(vatok_host::warning_count(), 3);
	kfree(e);

	/* A remove event marks the object even when it is then dropped. */
	t->kobj.uevent_suppress = 1;
	events.clear();
	EXPECT_EQ(kobject_uevent(&t->kobj, KOBJ_REMOVE), 0);
	EXPECT_TRUE(events.empty());
	EXPECT_TRUE(t->kobj.state_remove_uevent_sent);
	kobject_put(&t->kobj);
}

TEST_F(kobject_test, synthetic_events)
{
	struct thing *t = make("s", nullptr);
	struct row {
		const char *text;
		int ret;
		std::vector<std::string> tail;
		const char *reason;
	} rows[] = {
		{ "add", 0, { "SYNTH_UUID=0" }, nullptr },
		{ "add\n", 0, { "SYNTH_UUID=0" }, nullptr },
		{ "add ", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "addx", -EINVAL, {}, "unknown uevent action string" },
		{ "", -EINVAL, {}, "unknown uevent action string" },
		{ "change 12345678-1234-1234-1234-123456789abc A=1 B=2", 0,
		  { "SYNTH_UUID=12345678-1234-1234-1234-123456789abc", "SYNTH_ARG_A=1", "SYNTH_ARG_B=2" }, nullptr },
		{ "change 12345678-1234-1234-1234-123456789abc A=1-2", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 12345678-1234-1234-1234-123456789abc =1", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 12345678-1234-1234-1234-123456789abc A=", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 12345678-1234-1234-1234-123456789abc  A=1", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 1234", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 12345678-1234-1234-1234-123456789abc A=\xdd", -EINVAL, {}, "incorrect uevent action arguments" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		events.clear();
		vatok_host::take_log();
		EXPECT_EQ(kobject_synth_uevent(&t->kobj, r.text, strlen(r.text)), r.ret);
		if (r.ret == 0) {
			ASSERT_EQ(events.size(), 1u);
			std::vector<std::string> tail(events[0].begin() + 3, events[0].end());
			EXPECT_EQ(tail, r.tail);
		} else {
			EXPECT_TRUE(events.empty());
			EXPECT_EQ(vatok_host::take_log(), std::string("synth uevent: /devices/s: ") + r.reason + "\n");
		}
	}

	/* A zero byte inside the action word: refused, never read past the shorter name. */
	static const char zeroed[] = { 'c', 'h', 'a', 'n', 'g', 'e', 0, 0, 0, 0, 0, 0, 0 };
	std::unique_ptr<char[]> exact(new char[sizeof(zeroed)]);
	memcpy(exact.get(), zeroed, sizeof(zeroed));
	EXPECT_EQ(kobject_synth_uevent(&t->kobj, exact.get(), sizeof(zeroed)), -EINVAL);
	kobject_put(&t->kobj);
}

} // namespace
