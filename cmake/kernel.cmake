# Kernel compilation: freestanding C++ with the kernel's code model.

set(VATOK_CLANG_RESOURCE_DIR "")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
  OUTPUT_VARIABLE VATOK_CLANG_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

set(VATOK_KERNEL_INCLUDES
  ${CMAKE_SOURCE_DIR}/arch/x86/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include/uapi
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/include/uapi)

set(VATOK_KERNEL_COMMON_FLAGS
  --target=x86_64-unknown-none-elf
  -ffreestanding -nostdinc -isystem ${VATOK_CLANG_RESOURCE_DIR}/include
  -mcmodel=kernel -mno-red-zone -mgeneral-regs-only
  -fno-pic -fno-pie -fno-stack-protector -fno-omit-frame-pointer
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-strict-aliasing -fno-delete-null-pointer-checks -fwrapv
  -ffunction-sections -fdata-sections
  -fsanitize=kcfi
  -O2 -g
  -Wall -Wextra -Wno-unused-parameter -Wno-sign-compare -Wno-missing-field-initializers
  -Wno-gnu-statement-expression -Wno-c99-designator)

set(VATOK_KERNEL_CXX_FLAGS
  -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -fno-builtin -Wno-c99-extensions -Wno-vla-cxx-extension)

function(vatok_kernel_flags target defines)
  target_include_directories(${target} PRIVATE ${VATOK_KERNEL_INCLUDES})
  target_compile_definitions(${target} PRIVATE VATOK_KERNEL=1 ${defines})
  target_compile_options(${target} PRIVATE ${VATOK_KERNEL_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${VATOK_KERNEL_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLER__>)
endfunction()

# The library archive.
function(vatok_kernel_library name)
  add_library(${name} STATIC ${ARGN})
  vatok_kernel_flags(${name} "")
endfunction()

# Object files that always end up in the image.
function(vatok_kernel_objects name defines)
  add_library(${name} OBJECT ${ARGN})
  vatok_kernel_flags(${name} "${defines}")
endfunction()

# Link an image from object files plus the library archive, then check it.
# The kernel symbol table needs two links: the first gives the text
# symbols, which go into read-only data behind the text, so the second
# link (with the table) keeps every text address.
function(vatok_kernel_image name objects lib)
  set(out ${CMAKE_BINARY_DIR}/${name})
  set(lds ${CMAKE_SOURCE_DIR}/arch/x86/kernel/vmvatok.lds)
  set(ksyms ${CMAKE_SOURCE_DIR}/scripts/kallsyms.py)
  set(as ${CMAKE_C_COMPILER} --target=x86_64-unknown-none-elf -c)
  set(ld ${VATOK_LLD} -m elf_x86_64 -nostdlib -static --no-pie --build-id=sha1
         -z max-page-size=4096 -z noexecstack --gc-sections -T ${lds})
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${ksyms} --empty -o ${out}.kallsyms0.S
    COMMAND ${as} ${out}.kallsyms0.S -o ${out}.kallsyms0.o
    COMMAND ${ld} -o ${out}.pass1 $<TARGET_OBJECTS:${objects}> $<TARGET_FILE:${lib}> ${out}.kallsyms0.o
    COMMAND ${Python3_EXECUTABLE} ${ksyms} --nm ${VATOK_NM} ${out}.pass1 -o ${out}.kallsyms.S
    COMMAND ${as} ${out}.kallsyms.S -o ${out}.kallsyms.o
    COMMAND ${ld} -o ${out}.tmp $<TARGET_OBJECTS:${objects}> $<TARGET_FILE:${lib}> ${out}.kallsyms.o
    COMMAND ${Python3_EXECUTABLE} ${ksyms} --nm ${VATOK_NM} ${out}.tmp --check ${out}.kallsyms.S
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-kernel-elf.py
            --readelf ${VATOK_READELF} --nm ${VATOK_NM} ${out}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.tmp ${out}
    DEPENDS ${objects} ${lib} $<TARGET_OBJECTS:${objects}> ${lds} ${ksyms}
            ${CMAKE_SOURCE_DIR}/scripts/check-kernel-elf.py
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}")
  # The target is <name>-elf: a target may not share its name with the
  # file it produces in the build directory.
  add_custom_target(${name}-elf ALL DEPENDS ${out})
  set_target_properties(${name}-elf PROPERTIES VATOK_FILE ${out})
endfunction()
