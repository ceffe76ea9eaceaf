/* Templates, instances and spawns: building on demand, naming, removal walks and replacement. */
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

/* "rgdbl(x)": the digest of x, written twice. */
struct dbl_ctx {
	struct crypto_shash *child;
};

int dbl_init_tfm(struct crypto_shash *tfm)
{
	struct shash_instance *inst = shash_alg_instance(tfm);
	struct crypto_shash *child = crypto_spawn_shash((struct crypto_shash_spawn *)shash_instance_ctx(inst));

	if (IS_ERR(child))
		return PTR_ERR(child);
	((dbl_ctx *)crypto_shash_ctx(tfm))->child = child;
	return 0;
}

void dbl_exit_tfm(struct crypto_shash *tfm)
{
	crypto_free_shash(((dbl_ctx *)crypto_shash_ctx(tfm))->child);
}

struct shash_desc *dbl_sub(struct shash_desc *desc)
{
	struct shash_desc *sub = (struct shash_desc *)shash_desc_ctx(desc);
	sub->tfm = ((dbl_ctx *)crypto_shash_ctx(desc->tfm))->child;
	return sub;
}

int dbl_init(struct shash_desc *desc)
{
	return crypto_shash_init(dbl_sub(desc));
}

int dbl_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	return crypto_shash_update(dbl_sub(desc), data, len);
}

int dbl_final(struct shash_desc *desc, u8 *out)
{
	struct shash_desc *sub = dbl_sub(desc);
	unsigned int ds = crypto_shash_digestsize(sub->tfm);
	int err = crypto_shash_final(sub, out);

	memcpy(out + ds, out, ds);
	return err;
}

std::atomic<int> creates;

int dbl_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct shash_instance *inst;
	struct crypto_shash_spawn *spawn;
	struct shash_alg *salg;
	u32 mask;
	int err;

	creates++;
	err = crypto_check_attr_type(tb, CRA_TYPE_SHASH, &mask);
	if (err)
		return err;
	inst = (struct shash_instance *)kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL);
	if (!inst)
		return -ENOMEM;
	spawn = (struct crypto_shash_spawn *)shash_instance_ctx(inst);
	inst->free = shash_free_singlespawn_instance;
	err = crypto_grab_shash(spawn, shash_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free;
	salg = crypto_spawn_shash_alg(spawn);
	err = crypto_inst_setname(shash_crypto_instance(inst), tmpl->name, &salg->base);
	if (err)
		goto err_free;
	inst->alg.base.cra_priority = salg->base.cra_priority;
	inst->alg.base.cra_blocksize = salg->base.cra_blocksize;
	inst->alg.base.cra_ctxsize = sizeof(dbl_ctx);
	inst->alg.digestsize = salg->digestsize * 2;
	inst->alg.descsize = sizeof(struct shash_desc) + salg->descsize;
	inst->alg.init = dbl_init;
	inst->alg.update = dbl_update;
	inst->alg.final = dbl_final;
	inst->alg.init_tfm = dbl_init_tfm;
	inst->alg.exit_tfm = dbl_exit_tfm;
	err = shash_register_instance(tmpl, inst);
	if (!err)
		return 0;
err_free:
	inst->free(inst);
	return err;
}

class TemplateTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		memset(&tmpl, 0, sizeof(tmpl));
		tmpl.create = dbl_create;
		strcpy(tmpl.name, "rgdbl");
		ASSERT_EQ(crypto_register_template(&tmpl), 0);
		creates = 0;
	}
	void TearDown() override
	{
		crypto_unregister_template(&tmpl);
		CryptoTest::TearDown();
	}
	struct crypto_template tmpl;
};

u64 digest_of(struct crypto_shash *tfm, const u8 *data, unsigned int len, u8 *out)
{
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, data, len, out), 0);
	u64 v = 0;
	memcpy(&v, out, 8);
	return v;
}

TEST_F(TemplateTest, LookupBuildsNestedInstancesNamedAfterTheirParts)
{
	TestHash inner("tt-sum", "tt-sum-generic", 100);
	ASSERT_EQ(inner.reg(), 0);
	EXPECT_EQ(crypto_register_template(&tmpl), -EEXIST);

	const u8 msg[] = "template";
	u8 out[32];
	struct crypto_shash *tfm = crypto_alloc_shash("rgdbl(tt-sum)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "rgdbl(tt-sum-generic)");
	EXPECT_STREQ(crypto_tfm_alg_name(crypto_shash_tfm(tfm)), "rgdbl(tt-sum)");
	EXPECT_EQ(crypto_shash_digestsize(tfm), 16u);
	EXPECT_EQ(digest_of(tfm, msg, sizeof(msg), out), tsum_ref(msg, sizeof(msg)));
	EXPECT_EQ(memcmp(out, out + 8, 8), 0);
	EXPECT_EQ(runs_of("rgdbl(tt-sum-generic)"), 1) << "instances are tested before use";

	struct crypto_shash *nested = crypto_alloc_shash("rgdbl(rgdbl(tt-sum))", 0, 0);
	ASSERT_FALSE(IS_ERR(nested)) << PTR_ERR(nested);
	EXPECT_STREQ(crypto_shash_driver_name(nested), "rgdbl(rgdbl(tt-sum-generic))");
	EXPECT_EQ(crypto_shash_digestsize(nested), 32u);
	EXPECT_EQ(creates, 2) << "the existing inner instance is reused";

	/* Removing the base algorithm removes every instance built on it. */
	crypto_free_shash(nested);
	crypto_free_shash(tfm);
	inner.unreg();
	EXPECT_EQ(vatok_host::warning_count(), 0);
	EXPECT_FALSE(listed("rgdbl(tt-sum-generic)"));
	EXPECT_FALSE(listed("rgdbl(rgdbl(tt-sum-generic))"));
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rgdbl(tt-sum)", 0, 0)), -ENOENT);
	EXPECT_EQ(leaked(), 0);
}

TEST_F(TemplateTest, BetterImplementationReplacesTheInstancesOfTheOldOne)
{
	TestHash old_impl("tt-rep", "tt-rep-old", 100), new_impl("tt-rep", "tt-rep-new", 200);
	ASSERT_EQ(old_impl.reg(), 0);
	struct crypto_shash *tfm = crypto_alloc_shash("rgdbl(tt-rep)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	crypto_free_shash(tfm);
	EXPECT_TRUE(listed("rgdbl(tt-rep-old)"));

	/* An instance bound by driver name does not accept the replacement... */
	tfm = crypto_alloc_shash("rgdbl(tt-rep-old)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	crypto_free_shash(tfm);

	ASSERT_EQ(new_impl.reg(), 0);
	EXPECT_FALSE(listed("rgdbl(tt-rep-old)"));
	tfm = crypto_alloc_shash("rgdbl(tt-rep)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "rgdbl(tt-rep-new)");
	crypto_free_shash(tfm);
}

TEST_F(TemplateTest, SpawnWhoseAlgorithmLeftBeforeRegistrationGivesAgain)
{
	TestHash inner("tt-gone", "tt-gone-generic", 100);
	ASSERT_EQ(inner.reg(), 0);

	struct shash_instance *inst =
		(struct shash_instance *)kzalloc(sizeof(*inst) + sizeof(struct crypto_shash_spawn), GFP_KERNEL);
	auto *spawn = (struct crypto_shash_spawn *)shash_instance_ctx(inst);
	inst->free = shash_free_singlespawn_instance;
	ASSERT_EQ(crypto_grab_shash(spawn, shash_crypto_instance(inst), "tt-gone", 0, 0), 0);
	EXPECT_EQ(refcount_read(&inner.alg.base.cra_refcnt), 2u) << "the grab holds the record";
	strcpy(inst->alg.base.cra_name, "rgdbl(tt-gone)");
	strcpy(inst->alg.base.cra_driver_name, "rgdbl(tt-gone-generic)");
	inst->alg.init = dbl_init;
	inst->alg.update = dbl_update;
	inst->alg.final = dbl_final;
	inst->alg.digestsize = 16;

	/* Unregistering warns (the grab still holds the record) but removes it. */
	inner.unreg();
	EXPECT_TRUE(spawn->base.dead);
	EXPECT_EQ(shash_register_instance(&tmpl, inst), -EAGAIN);
	inst->free(inst);
	EXPECT_EQ(refcount_read(&inner.alg.base.cra_refcnt), 1u);
	struct crypto_shash_spawn unused = {};
	EXPECT_EQ(crypto_grab_shash(&unused, nullptr, "tt-gone", 0, 0), -EINVAL);
}

TEST_F(TemplateTest, NamesParametersAndTypeAttributes)
{
	struct crypto_instance inst = {};
	struct crypto_alg alg = {};

	std::string long_name(127 - 7, 'n');
	long_name.copy(alg.cra_name, 127);
	strcpy(alg.cra_driver_name, "d");
	EXPECT_EQ(crypto_inst_setname(&inst, "tmpl", &alg), 0) << "\"tmpl(\" + 120 + \")\" is 126";
	long_name += "n";
	long_name.copy(alg.cra_name, 127);
	EXPECT_EQ(crypto_inst_setname(&inst, "tmpl", &alg), 0);
	long_name += "n";
	long_name.copy(alg.cra_name, 127);
	EXPECT_EQ(crypto_inst_setname(&inst, "tmpl", &alg), -ENAMETOOLONG);

	struct {
		struct rtattr attr;
		struct crypto_attr_type data;
	} type = { { sizeof(type), TMPL_ATTR_TYPE }, { CRA_TYPE_SKCIPHER, CRA_TYPE_MASK | CRA_F_ASYNC } };
	struct {
		struct rtattr attr;
		struct crypto_attr_alg data;
	} name = { { sizeof(name), TMPL_ATTR_ALG }, {} };
	memset(name.data.name, 'x', sizeof(name.data.name));
	struct rtattr *tb[] = { &type.attr, &name.attr, nullptr };
	u32 mask = 0;
	EXPECT_EQ(crypto_check_attr_type(tb, CRA_TYPE_SKCIPHER, &mask), 0);
	EXPECT_EQ(mask, (u32)CRA_F_ASYNC) << "the caller wants a synchronous algorithm";
	EXPECT_EQ(crypto_check_attr_type(tb, CRA_TYPE_SHASH, &mask), -EINVAL);
	const char *n = crypto_attr_alg_name(tb[1]);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(strlen(n), 127u) << "the name is always terminated";
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(tb[2])), -ENOENT);
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(tb[0])), -EINVAL);
	name.attr.rta_len = 100;
	EXPECT_EQ(PTR_ERR(crypto_attr_alg_name(tb[1])), -EINVAL);
	struct rtattr *none[] = { nullptr };
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(none)), -ENOENT);
	EXPECT_EQ(PTR_ERR(crypto_get_attr_type(&tb[1])), -EINVAL);
}

} // namespace
} // namespace crypto_test
