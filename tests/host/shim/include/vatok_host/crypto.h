/*
 * Host helpers around the crypto API core: a stand-in for the crypto
 * manager (its test and probe threads are plain host threads), and a few
 * hash algorithms tests can make appear and disappear.
 */
#ifndef _VATOK_HOST_CRYPTO_H
#define _VATOK_HOST_CRYPTO_H

#include <functional>
#include <string>

#include <vatok/types.h>

namespace vatok_host {

/*
 * Puts the stand-in manager on the crypto chain (once). Registration
 * events run the test function (default: alg_test) in a new thread and
 * deliver its result; request events parse "tmpl(arg,...)" and run the
 * template's create in a new thread, as the real manager does.
 */
void crypto_manager_install();
void crypto_set_test(std::function<int(const char *driver, const char *alg, u32 type)> test);
/* Remaining test and probe threads have ended. */
void crypto_manager_drain();

/*
 * "crc32c", "crct10dif", "crc64-rocksoft" and "sha1" as synchronous
 * hashes over the library's generic code. make_available registers one
 * under the given driver name (each later driver with a higher
 * priority); make_unavailable unregisters every one of that name.
 */
void crypto_make_available(const std::string &alg, const std::string &driver);
void crypto_make_unavailable(const std::string &alg);
/* Calls the crypto chain with the algorithm-loaded event for alg. */
void crypto_announce_loaded(const std::string &alg);
/* Transforms of those algorithms allocated and not yet freed. */
int crypto_live_transforms();

} // namespace vatok_host

#endif
