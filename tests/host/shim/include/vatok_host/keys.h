/* Controls of the host key-retention stand-in: user keys by description. */
#ifndef _VATOK_HOST_KEYS_H
#define _VATOK_HOST_KEYS_H

#include <string>
#include <vector>

struct key;

namespace vatok_host {

/* Adds (or replaces) a user key; returns it, usable as a keyring too. */
struct key *key_add(const std::string &description, const std::vector<unsigned char> &payload);
void key_revoke(const std::string &description);
void keys_clear();
/* References handed out by look-ups and not yet put. */
int key_refs_held();

} // namespace vatok_host

#endif
