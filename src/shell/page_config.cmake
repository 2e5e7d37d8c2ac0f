# The product's web addresses reach the page through js/quillbox-vars.js, which
# the build fills from these cache variables. The defaults are placeholders under
# the reserved domain quillbox.example; a packager sets the real addresses with
# -DQUILLBOX_SITE_URL=… and friends, without touching the code.
set(QUILLBOX_SITE_URL "https://quillbox.example/" CACHE STRING "The product's web site")
set(QUILLBOX_SHARE_URL "https://quillbox.example/" CACHE STRING "The address the share links pass on")
set(QUILLBOX_DONATE_URL "https://quillbox.example/donate" CACHE STRING "The donation page")
set(QUILLBOX_TICKET_URL "https://quillbox.example/support" CACHE STRING "The page for bug tickets")

foreach(address QUILLBOX_SITE_URL QUILLBOX_SHARE_URL QUILLBOX_DONATE_URL QUILLBOX_TICKET_URL)
  if(NOT "${${address}}" MATCHES "^https?://." OR "${${address}}" MATCHES "['\"\\\\<> \t\n]")
    message(FATAL_ERROR "${address} must be an http or https address without quotes, backslashes or blanks: '${${address}}'")
  endif()
endforeach()

set(QB_VARS_JS ${CMAKE_BINARY_DIR}/ui-gen/js/quillbox-vars.js)
configure_file(${CMAKE_SOURCE_DIR}/ui/js/quillbox-vars.js ${QB_VARS_JS} @ONLY)
