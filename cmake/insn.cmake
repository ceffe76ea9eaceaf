# The instruction decoder's opcode attribute tables, generated at build time
# from our opcode map (arch/x86/lib/x86-opcode-map.txt) by
# arch/x86/tools/gen-insn-attr.py; arch/x86/lib/inat.cpp includes them.
# Only that one source gets the generated folder on its include path, in
# every folder whose targets compile it, so nothing else is rebuilt.

set(VATOK_INAT_DIR ${CMAKE_BINARY_DIR}/generated/insn)
add_custom_command(
  OUTPUT ${VATOK_INAT_DIR}/inat-tables.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VATOK_INAT_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/arch/x86/tools/gen-insn-attr.py
          ${CMAKE_SOURCE_DIR}/arch/x86/lib/x86-opcode-map.txt ${VATOK_INAT_DIR}/inat-tables.inc
  DEPENDS ${CMAKE_SOURCE_DIR}/arch/x86/tools/gen-insn-attr.py ${CMAKE_SOURCE_DIR}/arch/x86/lib/x86-opcode-map.txt
  COMMENT "Generating the instruction decoder's attribute tables"
  VERBATIM)
add_custom_target(vatok_inat_tables DEPENDS ${VATOK_INAT_DIR}/inat-tables.inc)

set(vatok_inat_dirs ${CMAKE_SOURCE_DIR})
foreach(dir tests/host bench)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    list(APPEND vatok_inat_dirs ${CMAKE_SOURCE_DIR}/${dir})
  endif()
endforeach()
set_source_files_properties(${CMAKE_SOURCE_DIR}/arch/x86/lib/inat.cpp
  DIRECTORY ${vatok_inat_dirs}
  PROPERTIES INCLUDE_DIRECTORIES ${VATOK_INAT_DIR}
             OBJECT_DEPENDS ${VATOK_INAT_DIR}/inat-tables.inc)
foreach(target vatok_core vatok_core_test vatok_host vatok_host_tsan vatok_host_bench)
  if(TARGET ${target})
    add_dependencies(${target} vatok_inat_tables)
  endif()
endforeach()
