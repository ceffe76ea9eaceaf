# Host build of kernel code for unit tests: the same sources, compiled for
# the build machine under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the test shim supplying the services such code calls.

set(VATOK_HOST_INCLUDES
  ${CMAKE_SOURCE_DIR}/tests/host/shim/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include/uapi
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/include/uapi)
set(VATOK_HOST_DEFINES VATOK_HOST=1)
set(VATOK_HOST_PRELUDE ${CMAKE_SOURCE_DIR}/tests/host/shim/prelude.h)
set(VATOK_HOST_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(VATOK_HOST_CXX_FLAGS -std=gnu++20 -g -O1 -Wall -Wno-unused-parameter -Wno-sign-compare
  -Wno-gnu-statement-expression -Wno-c99-designator -Wno-vla-cxx-extension
  -fno-strict-aliasing -fwrapv -include ${VATOK_HOST_PRELUDE})

# RCU of the host shim: liburcu's membarrier flavour (Debian liburcu-dev),
# linked statically so its per-thread reader state is a plain TLS access.
find_library(VATOK_URCU_MEMB NAMES liburcu-memb.a urcu-memb REQUIRED)
find_library(VATOK_URCU_COMMON NAMES liburcu-common.a urcu-common REQUIRED)
set(VATOK_HOST_LIBS ${VATOK_URCU_MEMB} ${VATOK_URCU_COMMON})

# The race-checked build: ThreadSanitizer instead of ASan/UBSan (the two
# cannot share a program), and tsan_prelude.h after the prelude. (The
# second -include is one SHELL: option: CMake folds repeated options.)
set(VATOK_HOST_TSAN -fsanitize=thread -fno-omit-frame-pointer)
set(VATOK_HOST_TSAN_CXX_FLAGS ${VATOK_HOST_CXX_FLAGS} ${VATOK_HOST_TSAN}
  "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/host/shim/tsan_prelude.h")

function(vatok_host_flags target)
  target_include_directories(${target} PRIVATE ${VATOK_HOST_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${VATOK_HOST_DEFINES})
  target_compile_options(${target} PRIVATE ${VATOK_HOST_CXX_FLAGS} ${VATOK_HOST_SANITIZE})
  target_link_options(${target} PRIVATE ${VATOK_HOST_SANITIZE})
endfunction()

function(vatok_host_library name)
  file(GLOB shim_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/shim/*.cpp)
  add_library(${name} STATIC ${ARGN} ${shim_sources})
  vatok_host_flags(${name})
  set_target_properties(${name} PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host OUTPUT_NAME vatok_host)
  find_package(Threads REQUIRED)
  target_link_libraries(${name} PUBLIC ${VATOK_HOST_LIBS} Threads::Threads)

  # What other test programs (fuzzers, benchmarks) need to build against
  # the same code.
  string(JOIN "\n" flags_text
    "includes=${VATOK_HOST_INCLUDES}"
    "defines=${VATOK_HOST_DEFINES}"
    "prelude=${VATOK_HOST_PRELUDE}"
    "cxxflags=${VATOK_HOST_CXX_FLAGS}"
    "sanitize=${VATOK_HOST_SANITIZE}"
    "library=${CMAKE_BINARY_DIR}/host/libvatok_host.a"
    "libs=${VATOK_HOST_LIBS}"
    "")
  file(WRITE ${CMAKE_BINARY_DIR}/host/flags.txt "${flags_text}")
endfunction()

# The kernel library and the shim once more, under ThreadSanitizer, for the
# host tests of concurrent code. The adapters of the compression libraries
# are left out: they need those libraries' own build and run no threads.
function(vatok_host_tsan_library name)
  file(GLOB shim_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/shim/*.cpp)
  set(sources ${ARGN})
  list(FILTER sources EXCLUDE REGEX "/lib/deps/")
  add_library(${name} STATIC ${sources} ${shim_sources})
  target_include_directories(${name} PRIVATE ${VATOK_HOST_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${VATOK_HOST_DEFINES})
  target_compile_options(${name} PRIVATE ${VATOK_HOST_TSAN_CXX_FLAGS})
  target_link_options(${name} PUBLIC ${VATOK_HOST_TSAN})
  find_package(Threads REQUIRED)
  target_link_libraries(${name} PUBLIC ${VATOK_HOST_LIBS} Threads::Threads)
  # Whatever else the main host library is given later (generated headers
  # and the targets making them), this one gets too.
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:vatok_host,INCLUDE_DIRECTORIES>)
  # (A deferred call's arguments are read when it runs: spell them out now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vatok_host_copy_dependencies vatok_host [[${name}]])")
endfunction()

function(_vatok_host_copy_dependencies from to)
  get_target_property(deps ${from} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${to} ${deps})
  endif()
endfunction()
