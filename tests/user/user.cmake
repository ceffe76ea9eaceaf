# User-mode test programs: built by clang for user mode with the runtime in
# tests/user/ (no C library), linked at the fixed load address, flattened,
# and carried by the test image (symbols ktest_user_prog_<name>_start/_end).
set(VATOK_USER_DIR ${CMAKE_SOURCE_DIR}/tests/user)
set(VATOK_USER_OUT ${CMAKE_BINARY_DIR}/tests/user)
set(VATOK_USER_CFLAGS --target=x86_64-unknown-none-elf -ffreestanding -nostdlib -nostdinc
  -isystem ${VATOK_CLANG_RESOURCE_DIR}/include -I${VATOK_USER_DIR}/include
  -std=gnu11 -O2 -fno-pic -fno-pie -mgeneral-regs-only -fno-stack-protector -fomit-frame-pointer
  -fno-builtin -fno-asynchronous-unwind-tables -Wall -Wextra -Werror)
set(VATOK_USER_RUNTIME ${VATOK_USER_DIR}/start.S ${VATOK_USER_DIR}/lib/string.c
  ${VATOK_USER_DIR}/lib/fmt.c ${VATOK_USER_DIR}/lib/tap.c)
file(GLOB VATOK_USER_PROGRAMS CONFIGURE_DEPENDS ${VATOK_USER_DIR}/*_test.c ${VATOK_USER_DIR}/*_bench.c)

set(user_blobs_s ${VATOK_USER_OUT}/user_programs.S)
set(user_blobs_text "/* Generated: the user test programs. */\n\t.section .rodata.ktest_user, \"a\"\n")
set(user_bins)
foreach(prog ${VATOK_USER_PROGRAMS})
  get_filename_component(name ${prog} NAME_WE)
  set(elf ${VATOK_USER_OUT}/${name}.elf)
  set(bin ${VATOK_USER_OUT}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VATOK_USER_OUT}
    COMMAND ${CMAKE_C_COMPILER} ${VATOK_USER_CFLAGS} -fuse-ld=lld -static -Wl,-T,${VATOK_USER_DIR}/user.ld
            -Wl,--build-id=none -o ${elf} ${VATOK_USER_RUNTIME} ${prog}
    COMMAND ${VATOK_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${prog} ${VATOK_USER_RUNTIME} ${VATOK_USER_DIR}/user.ld ${VATOK_USER_DIR}/include/vuser.h
    COMMENT "Building the user test program ${name}")
  list(APPEND user_bins ${bin})
  string(APPEND user_blobs_text "\t.balign 16\n\t.globl ktest_user_prog_${name}_start\nktest_user_prog_${name}_start:\n"
    "\t.incbin \"${bin}\"\n\t.globl ktest_user_prog_${name}_end\nktest_user_prog_${name}_end:\n")
endforeach()
file(GENERATE OUTPUT ${user_blobs_s} CONTENT "${user_blobs_text}")
set_source_files_properties(${user_blobs_s} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${user_bins}")
add_custom_target(user-programs DEPENDS ${user_bins})
target_sources(vatok_core_test PRIVATE ${user_blobs_s})
add_dependencies(vatok_core_test user-programs)
