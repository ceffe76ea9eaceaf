/*
 * The MAC address text form, as the network console's options give it.
 * The bytes are collected aside and stored only once the whole form has
 * been checked, so a rejected text leaves the caller's address alone.
 */
#include <vatok/ctype.h>
#include <vatok/hexdump.h>
#include <vatok/net_utils.h>
#include <vatok/string.h>

bool mac_pton(const char *s, u8 *mac)
{
	u8 tmp[ETH_ALEN];
	size_t maxlen = 3 * ETH_ALEN - 1;
	int i;

	/* Shorter text cannot hold the form; strnlen never reads past its NUL. */
	if (strnlen(s, maxlen) < maxlen)
		return false;

	for (i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		tmp[i] = hex_to_bin(s[i * 3]) << 4 | hex_to_bin(s[i * 3 + 1]);
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	memcpy(mac, tmp, ETH_ALEN);
	return true;
}
