/*
 * Netlink attribute wire format: a 4-byte header (length, type) followed by
 * the payload and padding to the next multiple of 4. Shared with user space,
 * so this header also compiles as C.
 */
#ifndef _UAPI_VATOK_NETLINK_H
#define _UAPI_VATOK_NETLINK_H

struct nlattr {
	__UINT16_TYPE__ nla_len;	/* header plus payload, padding not counted */
	__UINT16_TYPE__ nla_type;
};

_Static_assert(sizeof(struct nlattr) == 4, "attribute header is 4 bytes");

/* The two flag bits at the top of nla_type. */
#define NLA_F_NESTED (1 << 15)
#define NLA_F_NET_BYTEORDER (1 << 14)
#define NLA_TYPE_MASK ~(NLA_F_NESTED | NLA_F_NET_BYTEORDER)

#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN ((int)NLA_ALIGN(sizeof(struct nlattr)))

/* Payload of a 32-bit bitfield attribute. */
struct nla_bitfield32 {
	__UINT32_TYPE__ value;
	__UINT32_TYPE__ selector;
};
_Static_assert(sizeof(struct nla_bitfield32) == 8, "bitfield32 payload is 8 bytes");

#endif /* _UAPI_VATOK_NETLINK_H */
