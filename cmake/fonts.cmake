# The glyph tables of the built-in console fonts (lib/fonts/), generated at
# build time from font data that Debian installs (scripts/setup:
# console-data and seabios); scripts/gen-fontdata says what it takes from
# where and what it checks. Every build of the library sources gets the
# generated folder on its include path.

set(VATOK_FONT_PSF_8X16 /usr/share/consolefonts/default8x16.psf.gz CACHE FILEPATH
  "PSF font with the 8x16 code page 437 glyphs")
set(VATOK_FONT_VGABIOS /usr/share/seabios/vgabios-stdvga.bin CACHE FILEPATH
  "VGA BIOS image holding the 8x8 code page 437 glyphs")
set(VATOK_FONT_DIR ${CMAKE_BINARY_DIR}/generated/fonts)

add_custom_command(
  OUTPUT ${VATOK_FONT_DIR}/fontdata_8x8.inc ${VATOK_FONT_DIR}/fontdata_8x16.inc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen-fontdata
          --psf8x16 ${VATOK_FONT_PSF_8X16} --vgabios ${VATOK_FONT_VGABIOS} --out ${VATOK_FONT_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-fontdata ${VATOK_FONT_PSF_8X16} ${VATOK_FONT_VGABIOS}
  COMMENT "Generating the console font tables"
  VERBATIM)
add_custom_target(vatok_fontdata DEPENDS ${VATOK_FONT_DIR}/fontdata_8x8.inc ${VATOK_FONT_DIR}/fontdata_8x16.inc)

foreach(target vatok_lib vatok_host vatok_host_bench)
  if(TARGET ${target})
    add_dependencies(${target} vatok_fontdata)
    target_include_directories(${target} PRIVATE ${VATOK_FONT_DIR})
  endif()
endforeach()
