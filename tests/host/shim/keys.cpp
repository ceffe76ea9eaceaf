/*
 * A stand-in for the key-retention service in host tests: user keys held by
 * description, found by keyring_search and request_key_tag alike.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/key.h>

#include <vatok_host/keys.h>

struct key_type {
	const char *name;
};
struct key_type key_type_user = { "user" };

struct key {
	std::string description;
	struct user_key_payload *payload;	/* NULL once revoked */
};

namespace {

std::mutex lock;
std::map<std::string, std::unique_ptr<struct key>> keys;
int refs;

struct key *find(const char *description)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = keys.find(description);
	if (it == keys.end())
		return static_cast<struct key *>(ERR_PTR(-ENOENT));
	refs++;
	return it->second.get();
}

void free_payload(struct key *k)
{
	free(k->payload);
	k->payload = nullptr;
}

} // namespace

key_ref_t keyring_search(key_ref_t keyring, struct key_type *type, const char *description, bool recurse)
{
	struct key *k = find(description);
	if (IS_ERR(k))
		return static_cast<key_ref_t>(ERR_CAST(k));
	return make_key_ref(k, true);
}

struct key *request_key_tag(struct key_type *type, const char *description, struct key_tag *domain_tag,
			    const char *callout_info)
{
	return find(description);
}

void key_put(struct key *key)
{
	std::lock_guard<std::mutex> g(lock);
	refs--;
}

void key_read_lock(struct key *key)
{
}

void key_read_unlock(struct key *key)
{
}

const struct user_key_payload *user_key_payload_locked(const struct key *key)
{
	return key->payload;
}

namespace vatok_host {

struct key *key_add(const std::string &description, const std::vector<unsigned char> &payload)
{
	std::lock_guard<std::mutex> g(lock);
	auto &slot = keys[description];
	if (!slot)
		slot.reset(new struct key{ description, nullptr });
	free_payload(slot.get());
	auto *p = static_cast<struct user_key_payload *>(calloc(1, sizeof(struct user_key_payload) + payload.size()));
	p->datalen = (unsigned short)payload.size();
	std::copy(payload.begin(), payload.end(), p->data);
	slot->payload = p;
	return slot.get();
}

void key_revoke(const std::string &description)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = keys.find(description);
	if (it != keys.end())
		free_payload(it->second.get());
}

void keys_clear()
{
	std::lock_guard<std::mutex> g(lock);
	for (auto &k : keys)
		free_payload(k.second.get());
	keys.clear();
}

int key_refs_held()
{
	std::lock_guard<std::mutex> g(lock);
	return refs;
}

} // namespace vatok_host
