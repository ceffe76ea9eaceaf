/*
 * The crypto API as implementations see it: frontend types, templates,
 * instances and spawns, template parameters, registration, request
 * queues and the byte helpers algorithms share.
 */
#ifndef _CRYPTO_ALGAPI_H
#define _CRYPTO_ALGAPI_H

#include <vatok/crypto.h>
#include <vatok/list.h>
#include <vatok/string.h>
#include <vatok/types.h>
#include <vatok/unaligned.h>
#include <vatok/workqueue.h>

struct seq_file;
struct sk_buff;
struct crypto_instance;

/* How the core sizes, builds, lists and frees transforms and instances of one frontend. */
struct crypto_type {
	unsigned int (*ctxsize)(struct crypto_alg *alg, u32 type, u32 mask);
	unsigned int (*extsize)(struct crypto_alg *alg);
	int (*init)(struct crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(struct crypto_tfm *tfm);
	void (*show)(struct seq_file *m, struct crypto_alg *alg);
	int (*report)(struct sk_buff *skb, struct crypto_alg *alg);
	void (*free)(struct crypto_instance *inst);
	unsigned int type;
	unsigned int maskclear;
	unsigned int maskset;
	unsigned int tfmsize;
};

/* Template parameters: a table of attributes, ended by a null pointer. */
struct rtattr {
	unsigned short rta_len;
	unsigned short rta_type;
};

#define RTA_ALIGNTO 4U
#define RTA_ALIGN(len) (((len) + RTA_ALIGNTO - 1) & ~(RTA_ALIGNTO - 1))
#define RTA_LENGTH(len) (RTA_ALIGN(sizeof(struct rtattr)) + (len))
#define RTA_DATA(rta) ((void *)(((char *)(rta)) + RTA_LENGTH(0)))
#define RTA_PAYLOAD(rta) ((int)((rta)->rta_len) - RTA_LENGTH(0))

enum {
	TMPL_ATTR_UNSPEC,
	TMPL_ATTR_ALG,
	TMPL_ATTR_TYPE,
};

#define TMPL_MAX_ATTRS 32

struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_attr_type {
	u32 type;
	u32 mask;
};

struct crypto_template {
	struct list_head list;
	struct hlist_head instances;
	struct module *module;
	int (*create)(struct crypto_template *tmpl, struct rtattr **tb);
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_spawn;

struct crypto_instance {
	struct crypto_alg alg;
	struct crypto_template *tmpl;
	union {
		struct hlist_node list;	/* in the template's instances, once registered */
		struct crypto_spawn *spawns;	/* the chain of spawns, before */
	};
	struct work_struct free_work;
	void *__ctx[] __attribute__((aligned(8)));
};

struct crypto_spawn {
	struct list_head list;
	struct crypto_alg *alg;
	union {
		struct crypto_instance *inst;	/* once registered */
		struct crypto_spawn *next;	/* before */
	};
	const struct crypto_type *frontend;
	u32 mask;
	bool dead;
	bool registered;
};

struct crypto_cipher_spawn {
	struct crypto_spawn base;
};

/* A request queue of an asynchronous implementation; its owner locks it. */
struct crypto_queue {
	struct list_head list;
	struct list_head *backlog;
	unsigned int qlen;
	unsigned int max_qlen;
};

/* A cursor over a scatterlist, for copying page by page. */
struct scatter_walk {
	struct scatterlist *sg;
	unsigned int offset;
};

static inline void *crypto_instance_ctx(struct crypto_instance *inst)
{
	return inst->__ctx;
}

static inline struct crypto_instance *crypto_tfm_alg_instance(struct crypto_tfm *tfm)
{
	return container_of(tfm->__crt_alg, struct crypto_instance, alg);
}

unsigned int crypto_alg_extsize(struct crypto_alg *alg);

int crypto_check_alg(struct crypto_alg *alg);
int crypto_register_alg(struct crypto_alg *alg);
void crypto_unregister_alg(struct crypto_alg *alg);
int crypto_register_algs(struct crypto_alg *algs, int count);
void crypto_unregister_algs(struct crypto_alg *algs, int count);

int crypto_register_template(struct crypto_template *tmpl);
int crypto_register_templates(struct crypto_template *tmpls, int count);
void crypto_unregister_template(struct crypto_template *tmpl);
void crypto_unregister_templates(struct crypto_template *tmpls, int count);
struct crypto_template *crypto_lookup_template(const char *name);

int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst);
void crypto_unregister_instance(struct crypto_instance *inst);
int crypto_inst_setname(struct crypto_instance *inst, const char *name, struct crypto_alg *alg);

int crypto_grab_spawn(struct crypto_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		      u32 mask);
void crypto_drop_spawn(struct crypto_spawn *spawn);
struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask);
void *crypto_spawn_tfm2(struct crypto_spawn *spawn);

static inline int crypto_grab_cipher(struct crypto_cipher_spawn *spawn, struct crypto_instance *inst,
				     const char *name, u32 type, u32 mask)
{
	type &= ~CRA_TYPE_MASK;
	type |= CRA_TYPE_CIPHER;
	mask |= CRA_TYPE_MASK;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

static inline void crypto_drop_cipher(struct crypto_cipher_spawn *spawn)
{
	crypto_drop_spawn(&spawn->base);
}

static inline struct crypto_alg *crypto_spawn_cipher_alg(struct crypto_cipher_spawn *spawn)
{
	return spawn->base.alg;
}

static inline struct crypto_cipher *crypto_spawn_cipher(struct crypto_cipher_spawn *spawn)
{
	u32 type = CRA_TYPE_CIPHER;
	u32 mask = CRA_TYPE_MASK;

	return (struct crypto_cipher *)crypto_spawn_tfm(&spawn->base, type, mask);
}

void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg);
void crypto_remove_final(struct list_head *list);

struct crypto_attr_type *crypto_get_attr_type(struct rtattr **tb);
int crypto_check_attr_type(struct rtattr **tb, u32 type, u32 *mask_ret);
const char *crypto_attr_alg_name(struct rtattr *rta);

/* Request queues. */
void crypto_init_queue(struct crypto_queue *queue, unsigned int max_qlen);
int crypto_enqueue_request(struct crypto_queue *queue, struct crypto_async_request *request);
void crypto_enqueue_request_head(struct crypto_queue *queue, struct crypto_async_request *request);
struct crypto_async_request *crypto_dequeue_request(struct crypto_queue *queue);

static inline unsigned int crypto_queue_len(struct crypto_queue *queue)
{
	return queue->qlen;
}

static inline struct crypto_async_request *crypto_get_backlog(struct crypto_queue *queue)
{
	return queue->backlog == &queue->list ? nullptr
					      : container_of(queue->backlog, struct crypto_async_request, list);
}

/* Byte operations. */
void crypto_inc(u8 *a, unsigned int size);
void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len);
unsigned long __crypto_memneq(const void *a, const void *b, size_t size);

static inline void crypto_xor(u8 *dst, const u8 *src, unsigned int size)
{
	__crypto_xor(dst, dst, src, size);
}

static inline void crypto_xor_cpy(u8 *dst, const u8 *src1, const u8 *src2, unsigned int size)
{
	__crypto_xor(dst, src1, src2, size);
}

/* 0 when equal, 1 otherwise, in time independent of the contents. */
static inline int crypto_memneq(const void *a, const void *b, size_t size)
{
	return __crypto_memneq(a, b, size) != 0UL ? 1 : 0;
}

/* Whether a caller demanded a synchronous (not asynchronous) algorithm. */
static inline u32 crypto_requires_sync(u32 type, u32 mask)
{
	return (type ^ CRA_F_ASYNC) & mask & CRA_F_ASYNC;
}

static inline void crypto_request_complete(struct crypto_async_request *req, int err)
{
	req->complete(req, err);
}

#endif
