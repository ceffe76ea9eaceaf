/*
 * Controls of the host crypto shim: which hash algorithms "exist", and
 * announcing a newly loaded one on the crypto notifier chain.
 */
#ifndef _VATOK_HOST_CRYPTO_H
#define _VATOK_HOST_CRYPTO_H

#include <string>

namespace vatok_host {

/*
 * The shim knows "crc32c", "crct10dif", "crc64-rocksoft" and "sha1". An
 * algorithm is allocatable once made available (under the given driver
 * name); none is at the start.
 */
void crypto_make_available(const std::string &alg, const std::string &driver);
void crypto_make_unavailable(const std::string &alg);
/* Calls the notifier chain with the algorithm-loaded message. */
void crypto_announce_loaded(const std::string &alg);
/* Transforms allocated and not yet freed. */
int crypto_live_transforms();

} // namespace vatok_host

#endif
