/*
 * Random (version 4) UUIDs and GUIDs from the kernel's random generator.
 */
#include <vatok/uuid.h>

void get_random_bytes(void *buf, size_t len);

/* Version 4 (random) with the RFC 4122 variant. */
void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = (uuid[6] & 0x0F) | 0x40;
	uuid[8] = (uuid[8] & 0x3F) | 0x80;
}

void generate_random_guid(unsigned char guid[16])
{
	get_random_bytes(guid, 16);
	guid[7] = (guid[7] & 0x0F) | 0x40;
	guid[8] = (guid[8] & 0x3F) | 0x80;
}

void guid_gen(guid_t *lu)
{
	generate_random_guid(lu->b);
}

void uuid_gen(uuid_t *bu)
{
	generate_random_uuid(bu->b);
}
