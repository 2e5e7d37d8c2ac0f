# Builds the GResource bundle of the page: every file under ui/, Font Awesome
# Free 6.5.2 (its eight web fonts, and its style sheet with the icons the page
# names, see write_icon_sheet.cmake) from node_modules under
# vendor/fontawesome/, the Poppins face in the page's four weights from
# @fontsource/poppins under vendor/poppins/, and the host's own injected
# script and icons. The list
# is taken again at every build, so new page files join the bundle by
# themselves.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(QB_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QB_FA_DIR ${CMAKE_SOURCE_DIR}/node_modules/@fortawesome/fontawesome-free)
set(QB_FA_VERSION 6.5.2)
set(QB_FA_FILES "")
foreach(font fa-brands-400 fa-regular-400 fa-solid-900 fa-v4compatibility)
  list(APPEND QB_FA_FILES webfonts/${font}.ttf webfonts/${font}.woff2)
endforeach()

if(NOT EXISTS ${QB_FA_DIR}/package.json)
  message(FATAL_ERROR
    "Font Awesome Free ${QB_FA_VERSION} is missing: ${QB_FA_DIR} does not exist. "
    "Run ./scripts/deps.sh (it runs npm ci) before building.")
endif()
file(READ ${QB_FA_DIR}/package.json qb_fa_package)
string(JSON qb_fa_found GET "${qb_fa_package}" version)
if(NOT qb_fa_found STREQUAL QB_FA_VERSION)
  message(FATAL_ERROR
    "Font Awesome Free ${QB_FA_VERSION} is needed, node_modules has ${qb_fa_found}. Run ./scripts/deps.sh.")
endif()
foreach(fa_file css/all.min.css ${QB_FA_FILES})
  if(NOT EXISTS ${QB_FA_DIR}/${fa_file})
    message(FATAL_ERROR "Font Awesome file missing: ${QB_FA_DIR}/${fa_file}. Run ./scripts/deps.sh.")
  endif()
endforeach()

# Poppins: one style sheet made of the package's sheets for the four weights,
# with their WOFF2 files. WebKit reads WOFF2, so the WOFF fallbacks are left
# out of the sheet and of the bundle. The subsets (Latin, Latin Extended,
# Devanagari) load only when the page shows a character of their range.
set(QB_POPPINS_DIR ${CMAKE_SOURCE_DIR}/node_modules/@fontsource/poppins)
set(QB_POPPINS_VERSION 5.3.0)
set(QB_POPPINS_WEIGHTS 400 500 600 700)
if(NOT EXISTS ${QB_POPPINS_DIR}/package.json)
  message(FATAL_ERROR "@fontsource/poppins ${QB_POPPINS_VERSION} is missing: ${QB_POPPINS_DIR} does not exist. "
                      "Run ./scripts/deps.sh (it runs npm ci) before building.")
endif()
file(READ ${QB_POPPINS_DIR}/package.json qb_poppins_package)
string(JSON qb_poppins_found GET "${qb_poppins_package}" version)
if(NOT qb_poppins_found STREQUAL QB_POPPINS_VERSION)
  message(FATAL_ERROR
    "@fontsource/poppins ${QB_POPPINS_VERSION} is needed, node_modules has ${qb_poppins_found}. Run ./scripts/deps.sh.")
endif()
set(qb_poppins_css "")
set(QB_POPPINS_FILES "")
foreach(weight ${QB_POPPINS_WEIGHTS})
  file(READ ${QB_POPPINS_DIR}/${weight}.css qb_weight_css)
  string(REGEX REPLACE ", url\\([^)]*\\.woff\\) format\\('woff'\\)" "" qb_weight_css "${qb_weight_css}")
  string(REGEX MATCHALL "files/[^)]*\\.woff2" qb_weight_fonts "${qb_weight_css}")
  list(APPEND QB_POPPINS_FILES ${qb_weight_fonts})
  string(APPEND qb_poppins_css "${qb_weight_css}\n")
endforeach()
foreach(poppins_file ${QB_POPPINS_FILES})
  if(NOT EXISTS ${QB_POPPINS_DIR}/${poppins_file})
    message(FATAL_ERROR "Poppins file missing: ${QB_POPPINS_DIR}/${poppins_file}. Run ./scripts/deps.sh.")
  endif()
endforeach()
set(QB_POPPINS_CSS ${CMAKE_BINARY_DIR}/poppins.css)
file(WRITE ${QB_POPPINS_CSS}.new "${qb_poppins_css}")
configure_file(${QB_POPPINS_CSS}.new ${QB_POPPINS_CSS} COPYONLY)

file(GLOB_RECURSE QB_UI_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${QB_UI_DIR}/*)
# The page's own copy of Font Awesome, if it ever had one, gives way to the
# pinned package.
list(FILTER QB_UI_FILES EXCLUDE REGEX "^${QB_UI_DIR}/vendor/(fontawesome|poppins)/")
list(FILTER QB_UI_FILES EXCLUDE REGEX "/\\.[^/]*$")
# The explorer's parts are served joined, as js/quillbox-admin.js.
list(FILTER QB_UI_FILES EXCLUDE REGEX "^${QB_UI_DIR}/js/admin/")
include(${CMAKE_CURRENT_LIST_DIR}/admin_script.cmake)
# The page configuration is served as the build filled it in.
list(FILTER QB_UI_FILES EXCLUDE REGEX "^${QB_UI_DIR}/js/quillbox-vars\\.js$")
include(${CMAKE_CURRENT_LIST_DIR}/page_config.cmake)

# The page's Font Awesome sheet: the package's sheet holds some 1,900 icons,
# and the page names a few dozen of them. Parsing the whole sheet was a good
# part of the start page's load. Made again whenever a page file changes, so an
# icon named anywhere in them is always in it.
set(QB_ICON_SHEET ${CMAKE_BINARY_DIR}/ui-gen/icons.min.css)
set(qb_icon_sources ${QB_UI_FILES})
list(FILTER qb_icon_sources INCLUDE REGEX "\\.(html|js)$")
list(APPEND qb_icon_sources ${qb_admin_sources} ${QB_UI_DIR}/js/quillbox-vars.js)
string(REPLACE ";" "," qb_icon_source_arg "${qb_icon_sources}")
add_custom_command(OUTPUT ${QB_ICON_SHEET}
  COMMAND ${CMAKE_COMMAND} -DSHEET=${QB_FA_DIR}/css/all.min.css -DSOURCES=${qb_icon_source_arg}
          -DOUT=${QB_ICON_SHEET} -P ${CMAKE_CURRENT_LIST_DIR}/write_icon_sheet.cmake
  DEPENDS ${QB_FA_DIR}/css/all.min.css ${qb_icon_sources} ${CMAKE_CURRENT_LIST_DIR}/write_icon_sheet.cmake
  COMMENT "Writing the page's icon sheet")

# Text is stored compressed; WOFF2 fonts and PNG images are compressed
# already, and inflating them again on every request would only cost time.
function(qb_resource_entry out alias file)
  set(compressed true)
  if(alias MATCHES "\\.(woff2|png)$")
    set(compressed false)
  endif()
  string(REPLACE "&" "&amp;" file "${file}")
  string(REPLACE "&" "&amp;" alias "${alias}")
  set(${out} "${${out}}    <file compressed=\"${compressed}\" alias=\"${alias}\">${file}</file>\n" PARENT_SCOPE)
endfunction()

set(qb_ui_entries "")
foreach(ui_file ${QB_UI_FILES})
  file(RELATIVE_PATH relative ${QB_UI_DIR} ${ui_file})
  qb_resource_entry(qb_ui_entries "${relative}" "${ui_file}")
endforeach()
qb_resource_entry(qb_ui_entries "js/quillbox-admin.js" "${QB_ADMIN_JS}")
qb_resource_entry(qb_ui_entries "js/quillbox-vars.js" "${QB_VARS_JS}")
qb_resource_entry(qb_ui_entries "vendor/fontawesome/css/icons.min.css" "${QB_ICON_SHEET}")
foreach(fa_file ${QB_FA_FILES})
  qb_resource_entry(qb_ui_entries "vendor/fontawesome/${fa_file}" "${QB_FA_DIR}/${fa_file}")
endforeach()
qb_resource_entry(qb_ui_entries "vendor/poppins/poppins.css" "${QB_POPPINS_CSS}")
foreach(poppins_file ${QB_POPPINS_FILES})
  qb_resource_entry(qb_ui_entries "vendor/poppins/${poppins_file}" "${QB_POPPINS_DIR}/${poppins_file}")
endforeach()
set(qb_host_entries "")
qb_resource_entry(qb_host_entries "injected.js" "${CMAKE_SOURCE_DIR}/src/shell/injected.js")
foreach(icon 32x32.png 128x128.png 128x128@2x.png)
  qb_resource_entry(qb_host_entries "icons/${icon}" "${CMAKE_SOURCE_DIR}/icons/${icon}")
endforeach()

set(QB_RES_XML ${CMAKE_BINARY_DIR}/quillbox_assets.gresource.xml)
set(QB_RES_C ${CMAKE_BINARY_DIR}/quillbox_assets.c)
file(WRITE ${QB_RES_XML}.new
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n"
  "  <gresource prefix=\"/quillbox/ui\">\n${qb_ui_entries}  </gresource>\n"
  "  <gresource prefix=\"/quillbox/host\">\n${qb_host_entries}  </gresource>\n</gresources>\n")
configure_file(${QB_RES_XML}.new ${QB_RES_XML} COPYONLY)

add_custom_command(OUTPUT ${QB_RES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name quillbox_assets
          --target=${QB_RES_C} --dependency-file=${QB_RES_C}.d ${QB_RES_XML}
  COMMAND ${CMAKE_COMMAND} -DDEPFILE=${QB_RES_C}.d -DOUTPUT=${QB_RES_C}
          -P ${CMAKE_CURRENT_LIST_DIR}/depfile_target.cmake
  DEPENDS ${QB_RES_XML} ${QB_ADMIN_JS} ${QB_ICON_SHEET} ${CMAKE_CURRENT_LIST_DIR}/depfile_target.cmake DEPFILE ${QB_RES_C}.d
  COMMENT "Embedding the page assets")

add_library(quillbox_assets STATIC ${QB_RES_C} ${CMAKE_CURRENT_LIST_DIR}/assets.cpp)
target_include_directories(quillbox_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quillbox_assets PUBLIC PkgConfig::GLIB)
