/*
 * File types: the mode's type bits, the one-byte type that directory
 * formats store, and the type a directory read reports.
 */
#include <vatok/fs.h>

static const unsigned char fs_dtype_by_ftype[FT_MAX] = {
	[FT_UNKNOWN] = DT_UNKNOWN, [FT_REG_FILE] = DT_REG, [FT_DIR] = DT_DIR,	  [FT_CHRDEV] = DT_CHR,
	[FT_BLKDEV] = DT_BLK,	   [FT_FIFO] = DT_FIFO,	   [FT_SOCK] = DT_SOCK, [FT_SYMLINK] = DT_LNK,
};

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= FT_MAX)
		return DT_UNKNOWN;
	return fs_dtype_by_ftype[filetype];
}

#define S_SHIFT 12
static const unsigned char fs_ftype_by_dtype[(S_IFMT >> S_SHIFT) + 1] = {
	[S_IFREG >> S_SHIFT] = FT_REG_FILE, [S_IFDIR >> S_SHIFT] = FT_DIR,   [S_IFCHR >> S_SHIFT] = FT_CHRDEV,
	[S_IFBLK >> S_SHIFT] = FT_BLKDEV,   [S_IFIFO >> S_SHIFT] = FT_FIFO,  [S_IFSOCK >> S_SHIFT] = FT_SOCK,
	[S_IFLNK >> S_SHIFT] = FT_SYMLINK,
};

unsigned char fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & S_IFMT) >> S_SHIFT];
}

unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype(fs_umode_to_ftype(mode));
}
