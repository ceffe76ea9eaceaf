/* Running a compiled ASN.1 grammar over BER-encoded data. */
#ifndef _VATOK_ASN1_DECODER_H
#define _VATOK_ASN1_DECODER_H

#include <vatok/asn1.h>
#include <vatok/types.h>

struct asn1_decoder;

/*
 * 0 on success; -EMSGSIZE for more than 65535 bytes; -EBADMSG for malformed
 * data or grammar; an action's error unchanged. Allocates nothing.
 */
[[nodiscard]] int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data,
				   size_t datalen);

#endif
