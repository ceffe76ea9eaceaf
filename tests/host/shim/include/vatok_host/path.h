/*
 * Host stand-in for a VFS path: the text d_path renders for it. Tests
 * build one of these where kernel code takes a struct path.
 */
#ifndef _VATOK_HOST_PATH_H
#define _VATOK_HOST_PATH_H

struct path {
	const char *text;
	bool deleted;
};

#endif
