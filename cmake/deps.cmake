# Library dependencies compiled from Debian's source packages.
#
# scripts/setup-deps fetches the pinned packages (scripts/deps.lock) into a
# cache outside the clone and checks them; here only the files the kernel
# calls are compiled, twice: with the kernel's flags into the kernel library
# archive, and with host flags into the host test library. The thin
# adapters under lib/deps/ give the kernel the names it calls; they are
# ordinary library sources (globbed with lib/) and only get the libraries'
# include folders from here. See docs/dependencies.md.

set(VATOK_DEPS_CACHE "$ENV{VATOK_DEPS_CACHE}")
if(NOT VATOK_DEPS_CACHE)
  set(VATOK_DEPS_CACHE /var/cache/vatok-deps)
endif()

# Fetching is idempotent and quick once everything is unpacked.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VATOK_DEPS_CACHE=${VATOK_DEPS_CACHE}
          ${CMAKE_SOURCE_DIR}/scripts/setup-deps --no-tools
  RESULT_VARIABLE vatok_deps_result)
if(NOT vatok_deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/setup-deps failed: the kernel's library dependencies are missing")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/deps.lock)

function(vatok_dep_dir var pkg)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VATOK_DEPS_CACHE=${VATOK_DEPS_CACHE}
            ${CMAKE_SOURCE_DIR}/scripts/setup-deps --print-dir ${pkg}
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "dependency ${pkg} is not unpacked (${dir})")
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

vatok_dep_dir(VATOK_ZLIB_DIR zlib)
vatok_dep_dir(VATOK_ZSTD_DIR libzstd)
vatok_dep_dir(VATOK_LZ4_DIR lz4)
vatok_dep_dir(VATOK_LZO_DIR lzo2)
vatok_dep_dir(VATOK_XZ_DIR xz-utils)
vatok_dep_dir(VATOK_BZIP2_DIR bzip2)
vatok_dep_dir(VATOK_GCRYPT_DIR libgcrypt20)

set(VATOK_DEPS_SHIM ${CMAKE_SOURCE_DIR}/lib/deps)

# Each library: its sources, include folders and configuration macros. The
# same macros are given to the adapter that includes the library's headers.
set(zlib_srcs inflate.c inftrees.c inffast.c deflate.c trees.c adler32.c crc32.c zutil.c)
list(TRANSFORM zlib_srcs PREPEND ${VATOK_ZLIB_DIR}/)
set(zlib_incs ${VATOK_ZLIB_DIR})
# INFLATE_STRICT: distances beyond the stream's window are refused.
set(zlib_defs Z_SOLO Z_PREFIX NO_GZCOMPRESS INFLATE_STRICT)

set(lz4_srcs ${VATOK_LZ4_DIR}/lib/lz4.c)
set(lz4_incs ${VATOK_LZ4_DIR}/lib)
set(lz4_defs LZ4_FREESTANDING=1 LZ4_memcpy=__builtin_memcpy LZ4_memmove=__builtin_memmove
  LZ4_memset=__builtin_memset)

# The library's own name is kept free for the kernel's calling convention.
set(lzo_srcs ${VATOK_LZO_DIR}/minilzo/minilzo.c)
set(lzo_incs ${VATOK_LZO_DIR}/include ${VATOK_LZO_DIR}/include/lzo ${VATOK_LZO_DIR}/minilzo)
set(lzo_defs LZO_CFG_FREESTANDING=1 lzo1x_decompress_safe=vatok_lzo_lib_decompress_safe)

set(zstd_srcs common/entropy_common.c common/error_private.c common/fse_decompress.c
  common/zstd_common.c common/xxhash.c decompress/huf_decompress.c decompress/zstd_ddict.c
  decompress/zstd_decompress.c decompress/zstd_decompress_block.c)
list(TRANSFORM zstd_srcs PREPEND ${VATOK_ZSTD_DIR}/lib/)
set(zstd_incs ${VATOK_ZSTD_DIR}/lib ${VATOK_ZSTD_DIR}/lib/common)
set(zstd_defs ZSTD_DISABLE_ASM ZSTD_TRACE=0 ZSTD_LEGACY_SUPPORT=0 DEBUGLEVEL=0
  XXH_NAMESPACE=ZSTD_ ZSTD_STATIC_LINKING_ONLY
  # No run-time switch to BMI2 code: the kernel is built for the base instruction set.
  DYNAMIC_BMI2=0)

set(bzip2_srcs bzlib.c decompress.c huffman.c randtable.c crctable.c blocksort.c compress.c)
list(TRANSFORM bzip2_srcs PREPEND ${VATOK_BZIP2_DIR}/)
set(bzip2_incs ${VATOK_BZIP2_DIR})
set(bzip2_defs BZ_NO_STDIO)

set(xz_lib ${VATOK_XZ_DIR}/src/liblzma)
set(xz_srcs
  common/common.c common/stream_decoder.c common/stream_flags_decoder.c
  common/stream_flags_common.c common/block_decoder.c common/block_header_decoder.c
  common/block_util.c common/filter_decoder.c common/filter_common.c
  common/filter_flags_decoder.c common/index_hash.c common/vli_decoder.c common/vli_size.c
  common/alone_decoder.c
  check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c check/crc64_table.c
  lz/lz_decoder.c lzma/lzma_decoder.c lzma/lzma2_decoder.c
  simple/simple_coder.c simple/simple_decoder.c simple/x86.c)
list(TRANSFORM xz_srcs PREPEND ${xz_lib}/)
set(xz_incs ${VATOK_DEPS_SHIM}/xz ${xz_lib}/api ${xz_lib}/common ${xz_lib}/check ${xz_lib}/lz
  ${xz_lib}/rangecoder ${xz_lib}/lzma ${xz_lib}/simple ${xz_lib}/delta
  ${VATOK_XZ_DIR}/src/common)
set(xz_defs HAVE_CONFIG_H LZMA_API_STATIC)

# libgcrypt's multi-precision integers only. Its public header is made from
# the package's template as its configure would, and the limb routines are
# the generic C ones.
set(gcrypt_gen ${CMAKE_BINARY_DIR}/deps/gcrypt)
set(VERSION 1.10.1)
set(VERSION_NUMBER 0x010a01)
set(configure_input "")
set(emacs_local_vars_begin "")
set(emacs_local_vars_end "")
set(emacs_local_vars_read_only "")
configure_file(${VATOK_GCRYPT_DIR}/src/gcrypt.h.in ${gcrypt_gen}/inc/gcrypt.h @ONLY)
configure_file(${VATOK_GCRYPT_DIR}/mpi/generic/mpi-asm-defs.h ${gcrypt_gen}/mpi/mpi-asm-defs.h COPYONLY)
set(gcrypt_srcs mpi-pow.c mpiutil.c mpicoder.c mpi-bit.c mpi-add.c mpi-cmp.c mpi-mod.c mpi-div.c
  mpi-mul.c mpih-mul.c mpih-div.c mpih-const-time.c mpi-inline.c
  generic/mpih-add1.c generic/mpih-sub1.c generic/mpih-mul1.c generic/mpih-mul2.c
  generic/mpih-mul3.c generic/mpih-lshift.c generic/mpih-rshift.c)
list(TRANSFORM gcrypt_srcs PREPEND ${VATOK_GCRYPT_DIR}/mpi/)
# gcrypt_gen/inc comes first so that mpi.h's "../mpi/mpi-asm-defs.h" finds
# the generated copy beside it.
set(gcrypt_incs ${VATOK_DEPS_SHIM}/gcrypt ${gcrypt_gen}/inc ${VATOK_GCRYPT_DIR}/src
  ${VATOK_GCRYPT_DIR}/mpi ${VATOK_GCRYPT_DIR}/mpi/generic)
set(gcrypt_defs HAVE_CONFIG_H)

set(VATOK_DEP_LIBS zlib lz4 lzo zstd bzip2 xz gcrypt)

set(VATOK_DEPS_C_WARN -w)

# Kernel flags for C: the kernel's common flags with the freestanding libc
# subset of lib/deps/include first on the search path.
add_library(vatok_deps_kernel OBJECT)
target_compile_definitions(vatok_deps_kernel PRIVATE VATOK_KERNEL=1)
target_compile_options(vatok_deps_kernel PRIVATE ${VATOK_KERNEL_COMMON_FLAGS} -std=gnu11
  ${VATOK_DEPS_C_WARN})
target_include_directories(vatok_deps_kernel BEFORE PRIVATE ${VATOK_DEPS_SHIM}/include)

add_library(vatok_deps_host OBJECT)
target_compile_definitions(vatok_deps_host PRIVATE VATOK_HOST=1)
target_compile_options(vatok_deps_host PRIVATE -std=gnu11 -g -O1 ${VATOK_DEPS_C_WARN}
  ${VATOK_HOST_SANITIZE})

foreach(lib ${VATOK_DEP_LIBS})
  target_sources(vatok_deps_kernel PRIVATE ${${lib}_srcs})
  target_sources(vatok_deps_host PRIVATE ${${lib}_srcs})
  # Object libraries of one directory share source-file properties, so both
  # builds see the same configuration of each library.
  set_source_files_properties(${${lib}_srcs} PROPERTIES
    INCLUDE_DIRECTORIES "${${lib}_incs}"
    COMPILE_DEFINITIONS "${${lib}_defs}")
  file(GLOB adapters ${VATOK_DEPS_SHIM}/${lib}*.cpp)
  if(adapters)
    set_source_files_properties(${adapters} PROPERTIES
      INCLUDE_DIRECTORIES "${${lib}_incs}"
      COMPILE_DEFINITIONS "${${lib}_defs}")
  endif()
endforeach()

# liblzma looks filters up through a function pointer cast between two
# return types that differ only in the pointed-to record (filter_common.c):
# harmless in C, but a type-hash mismatch for indirect-call checking, which
# would trap. Only that file's indirect calls go unchecked.
set_property(SOURCE ${xz_lib}/common/filter_common.c APPEND PROPERTY COMPILE_OPTIONS
  -fno-sanitize=kcfi -fno-sanitize=function)

target_sources(vatok_lib PRIVATE $<TARGET_OBJECTS:vatok_deps_kernel>)
target_sources(vatok_host PRIVATE $<TARGET_OBJECTS:vatok_deps_host>)
