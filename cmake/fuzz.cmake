# libFuzzer targets for the kernel library's parsers, decoders and
# containers (tests/fuzz/).
#
# The library is built a third time, with the host flags plus libFuzzer's
# coverage instrumentation, so that the fuzzer sees the branches of the code
# under test and not only those of the target. Every tests/fuzz/<name>_fuzz.cpp
# becomes the program build/fuzz/<name>_fuzz; its seed corpus is
# tests/fuzz/corpus/<name>/ and its stored crash reproducers are
# tests/fuzz/crashes/<name>/. CTest's fuzz.<name> replays both (seconds);
# `make fuzz` (tests/fuzz/fuzz.py) runs each target for a set time.

set(VATOK_FUZZ_SANITIZE ${VATOK_HOST_SANITIZE} -fsanitize=fuzzer-no-link)
set(VATOK_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)

file(GLOB vatok_fuzz_shim CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/shim/*.cpp)
add_library(vatok_host_fuzz STATIC EXCLUDE_FROM_ALL ${VATOK_LIB_SOURCES} ${VATOK_CRYPTO_SOURCES} ${vatok_fuzz_shim})
target_include_directories(vatok_host_fuzz PRIVATE ${VATOK_HOST_INCLUDES})
target_compile_definitions(vatok_host_fuzz PRIVATE ${VATOK_HOST_DEFINES})
target_compile_options(vatok_host_fuzz PRIVATE ${VATOK_HOST_CXX_FLAGS} ${VATOK_FUZZ_SANITIZE})
set_target_properties(vatok_host_fuzz PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
find_package(Threads REQUIRED)
target_link_libraries(vatok_host_fuzz PUBLIC Threads::Threads)
if(TARGET vatok_fontdata)
  add_dependencies(vatok_host_fuzz vatok_fontdata)
  target_include_directories(vatok_host_fuzz PRIVATE ${VATOK_FONT_DIR})
endif()

# The compression libraries behind lib/deps/: the same sources and settings
# as the host test library (cmake/deps.cmake sets them per source file).
if(VATOK_DEP_LIBS)
  add_library(vatok_deps_fuzz OBJECT EXCLUDE_FROM_ALL)
  target_compile_definitions(vatok_deps_fuzz PRIVATE VATOK_HOST=1)
  target_compile_options(vatok_deps_fuzz PRIVATE -std=gnu11 -g -O1 ${VATOK_DEPS_C_WARN}
    ${VATOK_FUZZ_SANITIZE})
  foreach(lib ${VATOK_DEP_LIBS})
    target_sources(vatok_deps_fuzz PRIVATE ${${lib}_srcs})
  endforeach()
  target_sources(vatok_host_fuzz PRIVATE $<TARGET_OBJECTS:vatok_deps_fuzz>)
endif()

file(GLOB VATOK_FUZZ_SOURCES CONFIGURE_DEPENDS ${VATOK_FUZZ_DIR}/*_fuzz.cpp)
set(vatok_fuzz_targets)
foreach(src ${VATOK_FUZZ_SOURCES})
  get_filename_component(prog ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${prog})
  add_executable(${prog} ${src})
  target_include_directories(${prog} PRIVATE ${VATOK_HOST_INCLUDES} ${VATOK_FUZZ_DIR})
  target_compile_definitions(${prog} PRIVATE ${VATOK_HOST_DEFINES})
  target_compile_options(${prog} PRIVATE ${VATOK_HOST_CXX_FLAGS} ${VATOK_FUZZ_SANITIZE})
  target_link_options(${prog} PRIVATE ${VATOK_HOST_SANITIZE} -fsanitize=fuzzer)
  target_link_libraries(${prog} PRIVATE vatok_host_fuzz)
  set_target_properties(${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  list(APPEND vatok_fuzz_targets ${prog})

  # Replays the seed corpus and the stored crashes only: no new inputs.
  add_test(NAME fuzz.${name}
    COMMAND ${Python3_EXECUTABLE} ${VATOK_FUZZ_DIR}/fuzz.py replay
            --bin-dir ${CMAKE_BINARY_DIR}/fuzz ${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()

# Extra sources a target needs from the host tests (their checkers).
if(TARGET maple_fuzz)
  target_sources(maple_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/maple/maple_check_test.cpp)
endif()

add_custom_target(fuzz-build DEPENDS ${vatok_fuzz_targets})
