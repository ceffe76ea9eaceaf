/*
 * The mount-option parser against option tables, the message ring of a
 * mount request, path-valued options, and the file-type maps.
 */
#include <vatok/dcache.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/fs_context.h>
#include <vatok/fs_parser.h>
#include <vatok/namei.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#undef strcmp

/* The path walk, as these tests need it: records what it was asked and finds one fixed object. */
static int lookup_dfd_seen;
static char lookup_name_seen[64];
static struct inode lookup_inode;
static struct dentry lookup_dentry;

struct filename *getname_kernel(const char *filename)
{
	size_t len = strlen(filename) + 1;
	struct filename *f = (struct filename *)kmalloc(sizeof(*f) + len, GFP_KERNEL);

	memcpy((char *)f->iname, filename, len);
	f->name = f->iname;
	return f;
}

void putname(struct filename *name)
{
	kfree(name);
}

int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root)
{
	lookup_dfd_seen = dfd;
	snprintf(lookup_name_seen, sizeof(lookup_name_seen), "%s", name->name);
	if (strcmp(name->name, "missing") == 0)
		return -ENOENT;
	path->mnt = nullptr;
	path->dentry = &lookup_dentry;
	return 0;
}

void path_put(const struct path *path)
{
}

namespace {

enum { Opt_acl, Opt_mode, Opt_uid, Opt_size, Opt_flag_val, Opt_bool, Opt_kind, Opt_fd, Opt_name, Opt_empty_ok };

const struct constant_table kinds[] = { { "fast", 1 }, { "slow", 2 }, {} };

const struct fs_parameter_spec table[] = {
	fsparam_flag_no("acl", Opt_acl),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_s32("uid", Opt_uid),
	fsparam_u64("size", Opt_size),
	fsparam_flag("both", Opt_flag_val),
	fsparam_u32("both", Opt_flag_val),
	fsparam_bool("bool", Opt_bool),
	fsparam_enum("kind", Opt_kind, kinds),
	fsparam_fd("fd", Opt_fd),
	fsparam_string("name", Opt_name),
	__fsparam(fs_param_is_u32, "opt", Opt_empty_ok, fs_param_can_be_empty, nullptr),
	{},
};

struct parse_env {
	struct fc_log *log = fc_log_alloc(nullptr);
	struct p_log plog = { "tfs", log };

	~parse_env() { put_fc_log(log); }

	int parse(const char *key, const char *value, struct fs_parse_result *res)
	{
		struct fs_parameter param = {};

		param.key = key;
		if (value) {
			param.type = fs_value_is_string;
			param.string = (char *)value;
			param.size = strlen(value);
		} else {
			param.type = fs_value_is_flag;
		}
		return __fs_parse(&plog, table, &param, res);
	}

	/* The newest message, or "" when none was logged. */
	std::string last()
	{
		std::string s;
		bool need_free;
		char *p;

		while ((p = fc_log_pop(log, &need_free)) != nullptr) {
			s = p;
			if (need_free)
				kfree(p);
		}
		return s;
	}
};

TEST(FsParse, KeysAndValues)
{
	struct row {
		const char *key, *value;
		int opt;
		u64 v;
		bool negated;
	} rows[] = {
		{ "acl", nullptr, Opt_acl, 1, false },	   { "noacl", nullptr, Opt_acl, 0, true },
		{ "mode", "17", Opt_mode, 15, false },	   { "uid", "0x10", Opt_uid, 16, false },
		{ "uid", "-5", Opt_uid, (u32)-5, false },  { "size", "0x100000000", Opt_size, 0x100000000ULL, false },
		{ "both", nullptr, Opt_flag_val, 1, false }, { "both", "7", Opt_flag_val, 7, false },
		{ "kind", "slow", Opt_kind, 2, false },	   { "fd", "2147483647", Opt_fd, 2147483647, false },
		{ "name", "x", Opt_name, 0, false },	   { "opt", "", Opt_empty_ok, 0, false },
	};

	for (const auto &r : rows) {
		parse_env env;
		struct fs_parse_result res;

		res.uint_64 = 0xdead;
		ASSERT_EQ(env.parse(r.key, r.value, &res), r.opt) << r.key << "=" << (r.value ? r.value : "");
		EXPECT_EQ(res.negated, r.negated) << r.key;
		if (r.opt == Opt_acl || (r.opt == Opt_flag_val && !r.value))
			EXPECT_EQ(res.boolean, (bool)r.v) << r.key;
		else if (r.opt == Opt_size)
			EXPECT_EQ(res.uint_64, r.v);
		else if (r.opt != Opt_name)
			EXPECT_EQ(res.uint_32, (u32)r.v) << r.key;
		EXPECT_EQ(env.last(), "") << r.key;
	}
}

TEST(FsParse, Refusals)
{
	struct row {
		const char *key, *value;
		int err;
		const char *msg;
	} rows[] = {
		/* "no" alone is not a negation of anything. */
		{ "no", nullptr, -ENOPARAM, "" },
		{ "nomode", nullptr, -ENOPARAM, "" },
		{ "unknown", "1", -ENOPARAM, "" },
		{ "acl", "1", -EINVAL, "e tfs: Unexpected value for 'acl'\n" },
		{ "mode", "", -EINVAL, "e tfs: Bad value for 'mode'\n" },
		{ "mode", "9", -EINVAL, "e tfs: Bad value for 'mode'\n" },
		{ "mode", "1x", -EINVAL, "e tfs: Bad value for 'mode'\n" },
		{ "kind", "medium", -EINVAL, "e tfs: Bad value for 'kind'\n" },
		{ "fd", "2147483648", -EINVAL, "e tfs: Bad value for 'fd'\n" },
		{ "fd", "", -EINVAL, "e tfs: Bad value for 'fd'\n" },
		{ "name", "", -EINVAL, "e tfs: Bad value for 'name'\n" },
		{ "uid", "4294967296", -EINVAL, "e tfs: Bad value for 'uid'\n" },
	};

	for (const auto &r : rows) {
		parse_env env;
		struct fs_parse_result res;

		EXPECT_EQ(env.parse(r.key, r.value, &res), r.err) << r.key;
		EXPECT_EQ(env.last(), r.msg) << r.key;
	}
}

TEST(FsParse, BoolWords)
{
	struct row {
		const char *word;
		int result; /* -1: refused */
	} rows[] = {
		{ "yes", 1 }, { "no", 0 }, { "true", 1 }, { "false", 0 }, { "1", 1 }, { "0", 0 },
		{ "on", -1 }, { "off", -1 }, { "YES", -1 }, { "", -1 }, { "2", -1 },
	};

	for (const auto &r : rows) {
		parse_env env;
		struct fs_parse_result res;
		int opt = env.parse("bool", r.word, &res);

		if (r.result < 0) {
			EXPECT_EQ(opt, -EINVAL) << r.word;
		} else {
			EXPECT_EQ(opt, Opt_bool) << r.word;
			EXPECT_EQ(res.boolean, (bool)r.result) << r.word;
		}
	}
}

TEST(FsParse, ValidateDuplicates)
{
	static const struct fs_parameter_spec dup[] = {
		fsparam_u32("size", 0), fsparam_flag("ro", 1), fsparam_u32("size", 2), {},
	};
	static const struct fs_parameter_spec flag_and_value[] = {
		fsparam_flag("x", 0), fsparam_u32("x", 1), {},
	};

	EXPECT_FALSE(fs_validate_description("dupfs", dup));
	EXPECT_TRUE(fs_validate_description("okfs", flag_and_value));
	EXPECT_TRUE(fs_validate_description("okfs", table));
}

TEST(FsParse, LookupConstant)
{
	EXPECT_EQ(lookup_constant(bool_names, "yes", -1), 1);
	EXPECT_EQ(lookup_constant(bool_names, "ye", -1), -1);
	EXPECT_EQ(lookup_constant(kinds, "fast", 0), 1);
}

TEST(FcLog, RingKeepsTheLastEight)
{
	struct fc_log *log = fc_log_alloc(nullptr);
	char expect[32];
	bool need_free;
	char *p;

	for (int i = 1; i <= 9; i++)
		logfc(log, i % 2 ? "pfx" : nullptr, 'w', "message %d", i);
	for (int i = 2; i <= 9; i++) {
		p = fc_log_pop(log, &need_free);
		ASSERT_NE(p, nullptr);
		snprintf(expect, sizeof(expect), i % 2 ? "w pfx: message %d\n" : "w message %d\n", i);
		EXPECT_STREQ(p, expect);
		EXPECT_TRUE(need_free);
		kfree(p);
	}
	EXPECT_EQ(fc_log_pop(log, &need_free), nullptr);

	/* Wrapping the 8-bit counters keeps the order. */
	for (int i = 0; i < 300; i++)
		logfc(log, nullptr, 'i', "%d", i);
	for (int i = 292; i < 300; i++) {
		p = fc_log_pop(log, &need_free);
		ASSERT_NE(p, nullptr);
		snprintf(expect, sizeof(expect), "i %d\n", i);
		EXPECT_STREQ(p, expect);
		kfree(p);
	}
	put_fc_log(log);
}

TEST(FsLookupParam, StringPathsResolveFromTheWorkingDirectory)
{
	struct fs_context fc = {};
	struct fc_log *log = fc_log_alloc(nullptr);
	struct fs_parameter param = {};
	struct path path = {};
	char value[] = "rel/dev";

	fc.log.log = log;
	lookup_dentry.d_inode = &lookup_inode;
	lookup_inode.i_mode = S_IFBLK | 0600;

	/* A string carries no directory: the dirfd left in it (0 here) is not used. */
	param.key = "dev";
	param.type = fs_value_is_string;
	param.string = value;
	param.dirfd = 0;
	lookup_dfd_seen = 12345;
	EXPECT_EQ(fs_lookup_param(&fc, &param, true, 0, &path), 0);
	EXPECT_EQ(lookup_dfd_seen, AT_FDCWD);
	EXPECT_STREQ(lookup_name_seen, "rel/dev");
	EXPECT_EQ(path.dentry, &lookup_dentry);

	/* A path-name value says which directory it is relative to. */
	struct filename *f = getname_kernel("x");
	param.type = fs_value_is_filename;
	param.name = f;
	param.dirfd = 7;
	EXPECT_EQ(fs_lookup_param(&fc, &param, false, 0, &path), 0);
	EXPECT_EQ(lookup_dfd_seen, 7);
	putname(f);

	/* Not a block device where one is wanted. */
	lookup_inode.i_mode = S_IFREG | 0600;
	param.type = fs_value_is_string;
	param.string = value;
	EXPECT_EQ(fs_lookup_param(&fc, &param, true, 0, &path), -ENOTBLK);
	EXPECT_EQ(path.dentry, nullptr);

	char missing[] = "missing";
	param.string = missing;
	EXPECT_EQ(fs_lookup_param(&fc, &param, false, 0, &path), -ENOENT);

	param.type = fs_value_is_blob;
	EXPECT_EQ(fs_lookup_param(&fc, &param, false, 0, &path), -EINVAL);

	bool need_free;
	const char *expected[] = { "e dev: Non-blockdev passed as 'rel/dev'\n",
				   "e dev: Lookup failure for 'missing'\n", "e dev: not usable as path\n" };
	for (const char *e : expected) {
		char *p = fc_log_pop(log, &need_free);

		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p, e);
		kfree(p);
	}
	put_fc_log(log);
}

TEST(FileTypes, Maps)
{
	struct row {
		umode_t mode;
		unsigned char ftype, dtype;
	} rows[] = {
		{ S_IFREG, FT_REG_FILE, DT_REG }, { S_IFDIR, FT_DIR, DT_DIR },	     { S_IFCHR, FT_CHRDEV, DT_CHR },
		{ S_IFBLK, FT_BLKDEV, DT_BLK },	  { S_IFIFO, FT_FIFO, DT_FIFO },     { S_IFSOCK, FT_SOCK, DT_SOCK },
		{ S_IFLNK, FT_SYMLINK, DT_LNK },  { 0x3000, FT_UNKNOWN, DT_UNKNOWN }, { 0, FT_UNKNOWN, DT_UNKNOWN },
		{ 0xF000, FT_UNKNOWN, DT_UNKNOWN },
	};

	for (const auto &r : rows) {
		EXPECT_EQ(fs_umode_to_ftype(r.mode | 0644), r.ftype) << std::hex << r.mode;
		EXPECT_EQ(fs_umode_to_dtype(r.mode | 0644), r.dtype) << std::hex << r.mode;
	}
	EXPECT_EQ(fs_ftype_to_dtype(8), DT_UNKNOWN);
	EXPECT_EQ(fs_ftype_to_dtype(255), DT_UNKNOWN);
	EXPECT_EQ(fs_umode_to_dtype(S_IFSOCK), 12);
}

} // namespace
