/*
 * The capability sets of an executing program: file capabilities of
 * revisions 2 and 3 (and a revision 3 root that is not the caller's),
 * set-user-ID root with and without file capabilities, the ambient and
 * bounding sets, the effective-flag refusal, and the limits of traced
 * and no-new-privileges executions. The VFS part (reading the attribute)
 * is played by the test with the bytes each case gives.
 */
#include <vatok/binfmts.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/security.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../security/commoncap.h"

struct user_namespace init_user_ns = {
	.uid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
	.gid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
	.projid_map = { .nr_extents = 1, .extent = { { 0, 0, 4294967295U } } },
};

namespace {

struct cred old_cred;
bool setuid_capable, tracer_capable;
/* The attribute the program file carries: size 0 for none. */
unsigned char file_xattr[24];
ssize_t file_xattr_size;

} // namespace

const struct cred *current_cred(void)
{
	return &old_cred;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return cap == CAP_SETUID && setuid_capable;
}

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	return tracer_capable;
}

int audit_log_bprm_fcaps(struct vatok_binprm *bprm, const struct cred *new_, const struct cred *old)
{
	return 0;
}

int get_file_caps(struct vatok_binprm *bprm, struct file *file, bool *effective, bool *has_fcap)
{
	struct cpu_vfs_cap_data vcaps;
	int rc;

	bprm->cred->cap_permitted = CAP_EMPTY_SET;
	if (!file_xattr_size)
		return 0;
	rc = vfs_caps_from_data(file_xattr, file_xattr_size, &init_user_ns, &init_user_ns, &vcaps);
	if (rc == -ENODATA)
		return 0;
	if (rc == 0)
		rc = bprm_caps_from_vfs_caps(&vcaps, bprm, effective, has_fcap);
	if (rc)
		bprm->cred->cap_permitted = CAP_EMPTY_SET;
	return rc;
}

namespace {

constexpr u32 bit(int cap)
{
	return 1u << cap;
}

struct exec_case {
	const char *what;
	u32 uid, euid_after_setid; /* the caller's real (= effective) user, the program's set-user-ID result */
	u32 permitted, inheritable, ambient, bset;
	unsigned securebits;
	int revision; /* 0: no attribute */
	bool fcap_effective;
	u32 fcap_permitted, fcap_inheritable, rootid;
	int unsafe;
	bool tracer_ok, setuid_ok;
	int ret;
	u32 want_permitted, want_effective, want_ambient, want_euid;
	bool want_secure;
};

constexpr u32 ALL = ~0u;
constexpr u32 RAW = bit(CAP_NET_RAW), BIND = bit(CAP_NET_BIND_SERVICE), NICE = bit(CAP_SYS_NICE);

const exec_case cases[] = {
	{ "root runs a plain program", 0, 0, ALL, 0, 0, ALL, 0, 0, false, 0, 0, 0, 0, true, false,
	  0, ALL, ALL, 0, 0, false },
	{ "user runs a plain program", 1000, 1000, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0, 0, true, false,
	  0, 0, 0, 0, 1000, false },
	{ "revision 2, effective", 1000, 1000, 0, 0, 0, ALL, 0, 2, true, RAW, 0, 0, 0, true, false,
	  0, RAW, RAW, 0, 1000, true },
	{ "revision 2, not effective", 1000, 1000, 0, 0, 0, ALL, 0, 2, false, RAW, 0, 0, 0, true, false,
	  0, RAW, 0, 0, 1000, true },
	{ "revision 3, root 0", 1000, 1000, 0, 0, 0, ALL, 0, 3, true, RAW, 0, 0, 0, true, false,
	  0, RAW, RAW, 0, 1000, true },
	{ "revision 3, root not ours", 1000, 1000, 0, 0, 0, ALL, 0, 3, true, RAW, 0, 5000, 0, true, false,
	  0, 0, 0, 0, 1000, false },
	{ "inheritable meets file inheritable", 1000, 1000, NICE, NICE, 0, ALL, 0, 2, false, 0, NICE, 0, 0, true,
	  false, 0, NICE, 0, 0, 1000, true },
	{ "forced capability outside bounding set, effective", 1000, 1000, 0, 0, 0, ALL & ~RAW, 0, 2, true, RAW, 0,
	  0, 0, true, false, -EPERM, 0, 0, 0, 0, false },
	{ "forced capability outside bounding set, not effective", 1000, 1000, 0, 0, 0, ALL & ~RAW, 0, 2, false,
	  RAW, 0, 0, 0, true, false, 0, 0, 0, 0, 1000, false },
	{ "set-user-ID root", 1000, 0, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0, 0, true, false,
	  0, ALL, ALL, 0, 0, true },
	{ "set-user-ID root with file capabilities", 1000, 0, 0, 0, 0, ALL, 0, 2, true, RAW, 0, 0, 0, true, false,
	  0, RAW, RAW, 0, 0, true },
	{ "ambient survives a plain program", 1000, 1000, BIND, BIND, BIND, ALL, 0, 0, false, 0, 0, 0, 0, true,
	  false, 0, BIND, BIND, BIND, 1000, false },
	{ "ambient is cleared by a set-user-ID program", 1000, 2000, BIND, BIND, BIND, ALL, 0, 0, false, 0, 0, 0,
	  0, true, false, 0, 0, 0, 0, 2000, true },
	{ "ambient is cleared by file capabilities", 1000, 1000, BIND, BIND, BIND, ALL, 0, 2, false, RAW, 0, 0, 0,
	  true, false, 0, RAW, 0, 0, 1000, true },
	{ "no new privileges", 1000, 0, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0, LSM_UNSAFE_NO_NEW_PRIVS, true, true,
	  0, 0, 0, 0, 1000, true },
	{ "traced by a tracer without the capability", 1000, 0, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0,
	  LSM_UNSAFE_PTRACE, false, false, 0, 0, 0, 0, 1000, true },
	{ "traced, caller may set user IDs", 1000, 0, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0, LSM_UNSAFE_PTRACE,
	  false, true, 0, 0, 0, 0, 0, true },
	{ "traced by a capable tracer", 1000, 0, 0, 0, 0, ALL, 0, 0, false, 0, 0, 0, LSM_UNSAFE_PTRACE, true,
	  false, 0, ALL, ALL, 0, 0, true },
	{ "no-root secure bit", 0, 0, ALL, 0, 0, ALL, 0x1, 0, false, 0, 0, 0, 0, true, false,
	  0, 0, 0, 0, 0, false },
	{ "ambient outside permitted", 1000, 1000, 0, BIND, BIND, ALL, 0, 0, false, 0, 0, 0, 0, true, false,
	  -EPERM, 0, 0, 0, 0, false },
};

kernel_cap_t set_of(u32 low)
{
	/* The upper word follows the lower one being full: full sets stay full. */
	return { { low, low == ALL ? CAP_LAST_U32_VALID_MASK : 0 } };
}

void write_xattr(const exec_case &c)
{
	u32 words[6] = {};

	file_xattr_size = 0;
	if (!c.revision)
		return;
	words[0] = (c.revision == 2 ? VFS_CAP_REVISION_2 : VFS_CAP_REVISION_3) | (c.fcap_effective ? 1 : 0);
	words[1] = c.fcap_permitted;
	words[2] = c.fcap_inheritable;
	words[5] = c.rootid;
	file_xattr_size = c.revision == 2 ? 20 : 24;
	memcpy(file_xattr, words, file_xattr_size);
}

int run_case(const exec_case &c, struct cred &new_cred, struct vatok_binprm &bprm)
{
	memset(&old_cred, 0, sizeof(old_cred));
	old_cred.uid = old_cred.euid = old_cred.suid = old_cred.fsuid = KUIDT_INIT(c.uid);
	old_cred.cap_permitted = old_cred.cap_effective = set_of(c.permitted);
	old_cred.cap_inheritable = set_of(c.inheritable);
	old_cred.cap_ambient = set_of(c.ambient);
	old_cred.cap_bset = set_of(c.bset);
	old_cred.securebits = c.securebits | issecure_mask(SECURE_KEEP_CAPS);
	old_cred.user_ns = &init_user_ns;
	new_cred = old_cred;
	new_cred.euid = KUIDT_INIT(c.euid_after_setid);
	bprm = {};
	bprm.cred = &new_cred;
	bprm.unsafe = c.unsafe;
	bprm.filename = "/bin/prog";
	tracer_capable = c.tracer_ok;
	setuid_capable = c.setuid_ok;
	write_xattr(c);
	return cap_bprm_creds_from_file(&bprm, nullptr);
}

TEST(commoncap_exec, transformation_table)
{
	vatok_host::take_log();
	for (const exec_case &c : cases) {
		struct cred new_cred;
		struct vatok_binprm bprm;
		int ret = run_case(c, new_cred, bprm);

		EXPECT_EQ(ret, c.ret) << c.what;
		if (ret)
			continue;
		EXPECT_EQ(new_cred.cap_permitted.cap[0], c.want_permitted) << c.what;
		EXPECT_EQ(new_cred.cap_effective.cap[0], c.want_effective) << c.what;
		EXPECT_EQ(new_cred.cap_ambient.cap[0], c.want_ambient) << c.what;
		EXPECT_EQ(__kuid_val(new_cred.euid), c.want_euid) << c.what;
		EXPECT_EQ(__kuid_val(new_cred.suid), c.want_euid) << c.what;
		EXPECT_EQ(__kuid_val(new_cred.fsuid), c.want_euid) << c.what;
		EXPECT_EQ((bool)bprm.secureexec, c.want_secure) << c.what;
		EXPECT_FALSE(new_cred.securebits & issecure_mask(SECURE_KEEP_CAPS)) << c.what;
		/* More privilege clears the personality bits that would weaken the new image. */
		if (!cap_issubset(new_cred.cap_permitted, old_cred.cap_permitted))
			EXPECT_EQ(bprm.per_clear, (unsigned)PER_CLEAR_ON_SETID) << c.what;
	}

	/* The set-user-ID-root warning came with the first such program only. */
	for (int i = 0; i < 2; i++) {
		struct cred new_cred;
		struct vatok_binprm bprm;

		ASSERT_EQ(run_case(cases[10], new_cred, bprm), 0);
	}
	std::string log = vatok_host::take_log();
	size_t first = log.find("has both setuid-root and effective capabilities");

	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("has both setuid-root", first + 1), std::string::npos);
}

TEST(commoncap_exec, attribute_sizes_and_revisions)
{
	struct cpu_vfs_cap_data caps;
	u32 words[6] = { VFS_CAP_REVISION_2 | 1, RAW, 0, 0x3ff, 0, 0 };

	memset(&old_cred, 0, sizeof(old_cred));
	old_cred.user_ns = &init_user_ns;
	EXPECT_EQ(vfs_caps_from_data(words, 20, &init_user_ns, &init_user_ns, &caps), 0);
	EXPECT_EQ(caps.permitted.cap[0], RAW);
	EXPECT_EQ(caps.permitted.cap[1], 0x1ffu); /* capabilities above 40 are dropped */
	EXPECT_EQ(vfs_caps_from_data(words, 24, &init_user_ns, &init_user_ns, &caps), -EINVAL);
	EXPECT_EQ(vfs_caps_from_data(words, 3, &init_user_ns, &init_user_ns, &caps), -EINVAL);
	/* An extra flag bit: refused when written, but read for execution all the same. */
	words[0] = VFS_CAP_REVISION_2 | 0x101;
	EXPECT_EQ(vfs_caps_from_data(words, 20, &init_user_ns, &init_user_ns, &caps), 0);
	words[0] = VFS_CAP_REVISION_1;
	EXPECT_EQ(vfs_caps_from_data(words, 12, &init_user_ns, &init_user_ns, &caps), 0);
	EXPECT_EQ(caps.permitted.cap[1], 0u);
	words[0] = 0x04000000;
	EXPECT_EQ(vfs_caps_from_data(words, 24, &init_user_ns, &init_user_ns, &caps), -EINVAL);
	words[0] = VFS_CAP_REVISION_3;
	words[5] = 0xffffffff; /* no such user */
	EXPECT_EQ(vfs_caps_from_data(words, 24, &init_user_ns, &init_user_ns, &caps), -ENODATA);
}

} // namespace
