# The editor's resources compiled into the shared code: the fonts (from Debian's font packages,
# unchanged, under the names the UI script asks for), the artwork drawn by tromlek-artwork, the
# UI script, and the fallback editor's images. The lists the tables are compiled from are written
# here (fonts, script) and by the artwork generator (images).
find_path(TROMLEK_LEAGUE_SPARTAN_DIR LeagueSpartan-Bold.otf PATHS /usr/share/fonts/opentype/league-spartan
  NO_DEFAULT_PATH)
if(NOT TROMLEK_LEAGUE_SPARTAN_DIR)
  message(FATAL_ERROR "The League Spartan fonts are missing: run scripts/install-deps (fonts-league-spartan)")
endif()

# Resource key, file. The two OpenType faces come from League Spartan, the eighteen TrueType ones
# (nine weights, each upright and italic) from Lato; the licences are in fonts/.
set(TROMLEK_FONTS
  hknovaboldr_otf ${TROMLEK_LEAGUE_SPARTAN_DIR}/LeagueSpartan-Bold.otf
  hknovamediumr_otf ${TROMLEK_LEAGUE_SPARTAN_DIR}/LeagueSpartan-Medium.otf
  poppinsthin_ttf ${TROMLEK_LATO_DIR}/Lato-Hairline.ttf
  poppinsthinitalic_ttf ${TROMLEK_LATO_DIR}/Lato-HairlineItalic.ttf
  poppinsextralight_ttf ${TROMLEK_LATO_DIR}/Lato-Thin.ttf
  poppinsextralightitalic_ttf ${TROMLEK_LATO_DIR}/Lato-ThinItalic.ttf
  poppinslight_ttf ${TROMLEK_LATO_DIR}/Lato-Light.ttf
  poppinslightitalic_ttf ${TROMLEK_LATO_DIR}/Lato-LightItalic.ttf
  poppinsregular_ttf ${TROMLEK_LATO_DIR}/Lato-Regular.ttf
  poppinsitalic_ttf ${TROMLEK_LATO_DIR}/Lato-Italic.ttf
  poppinsmedium_ttf ${TROMLEK_LATO_DIR}/Lato-Medium.ttf
  poppinsmediumitalic_ttf ${TROMLEK_LATO_DIR}/Lato-MediumItalic.ttf
  poppinssemibold_ttf ${TROMLEK_LATO_DIR}/Lato-Semibold.ttf
  poppinssemibolditalic_ttf ${TROMLEK_LATO_DIR}/Lato-SemiboldItalic.ttf
  poppinsbold_ttf ${TROMLEK_LATO_DIR}/Lato-Bold.ttf
  poppinsbolditalic_ttf ${TROMLEK_LATO_DIR}/Lato-BoldItalic.ttf
  poppinsextrabold_ttf ${TROMLEK_LATO_DIR}/Lato-Heavy.ttf
  poppinsextrabolditalic_ttf ${TROMLEK_LATO_DIR}/Lato-HeavyItalic.ttf
  poppinsblack_ttf ${TROMLEK_LATO_DIR}/Lato-Black.ttf
  poppinsblackitalic_ttf ${TROMLEK_LATO_DIR}/Lato-BlackItalic.ttf)
set(TROMLEK_SCRIPTS zokzok_ui_js ${CMAKE_CURRENT_LIST_DIR}/zokzok_ui.js)

set(TROMLEK_RESOURCE_LISTS ${PROJECT_BINARY_DIR}/resources)
function(tromlek_write_resource_list file)
  set(text "// Written by the build.\n")
  set(number 1)
  set(files)
  while(ARGN)
    list(POP_FRONT ARGN key path)
    string(APPEND text "TROMLEK_RESOURCE(${number}, \"${key}\", \"${path}\")\n")
    list(APPEND files ${path})
    math(EXPR number "${number} + 1")
  endwhile()
  file(CONFIGURE OUTPUT ${TROMLEK_RESOURCE_LISTS}/${file} CONTENT "${text}" @ONLY)
  set(TROMLEK_LIST_FILES ${files} PARENT_SCOPE)
endfunction()

tromlek_write_resource_list(Fonts.inc ${TROMLEK_FONTS})
set(TROMLEK_FONT_FILES ${TROMLEK_LIST_FILES})
tromlek_write_resource_list(Scripts.inc ${TROMLEK_SCRIPTS})
set(TROMLEK_SCRIPT_FILES ${TROMLEK_LIST_FILES})

set(TROMLEK_RESOURCE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Fonts.cpp ${CMAKE_CURRENT_LIST_DIR}/Images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Scripts.cpp ${CMAKE_CURRENT_LIST_DIR}/DefaultUI.cpp)
target_sources(Tromlek PRIVATE ${TROMLEK_RESOURCE_SOURCES})
# The data is copied by the assembler; link-time optimisation must not split it from its table.
set_source_files_properties(${TROMLEK_RESOURCE_SOURCES} PROPERTIES
  COMPILE_OPTIONS "${VOMBRIX_WARNINGS};-fno-lto"
  INCLUDE_DIRECTORIES "${TROMLEK_RESOURCE_LISTS};${TROMLEK_ART_DIR}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Fonts.cpp PROPERTIES OBJECT_DEPENDS "${TROMLEK_FONT_FILES}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Scripts.cpp PROPERTIES OBJECT_DEPENDS "${TROMLEK_SCRIPT_FILES}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Images.cpp PROPERTIES OBJECT_DEPENDS ${TROMLEK_ART_DIR}/Images.inc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/DefaultUI.cpp PROPERTIES
  OBJECT_DEPENDS ${TROMLEK_ART_DIR}/DefaultUI.inc)
add_dependencies(Tromlek tromlek-art)
target_include_directories(Tromlek PUBLIC ${CMAKE_CURRENT_LIST_DIR})
