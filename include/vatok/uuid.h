/*
 * UUIDs and GUIDs: 16-byte values whose text form is 8-4-4-4-12 hex
 * digits. A GUID stores its first three fields little-endian.
 */
#ifndef _VATOK_UUID_H
#define _VATOK_UUID_H

#include <vatok/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

/* For each stored byte position, the text-order byte that goes there. */
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

bool uuid_is_valid(const char *uuid);
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);
void generate_random_uuid(unsigned char uuid[16]);
void generate_random_guid(unsigned char guid[16]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *g);

#endif /* _VATOK_UUID_H */
