# The explorer is served as one script, js/quillbox-admin.js, but its source is
# one file per concern under ui/js/admin/. The build joins the parts in the
# order listed here, inside the script's one function scope, so the page gets
# no new global and the parts share their helpers as before. A part that is
# listed but missing, or present but not listed, stops the configuration.
set(QB_ADMIN_PARTS
  services.js
  format.js
  state.js
  overview.js
  table-actions.js
  structure.js
  edit-mode.js
  browse.js
  export.js
  import.js
  ask-pro.js
  ask-autocomplete.js
  ask-guided.js
  ask-answer.js
  ai-chat.js
  tour.js
  extras.js
  start.js)

set(QB_ADMIN_DIR ${CMAKE_SOURCE_DIR}/ui/js/admin)
set(QB_ADMIN_JS ${CMAKE_BINARY_DIR}/ui-gen/js/quillbox-admin.js)

file(GLOB qb_admin_present CONFIGURE_DEPENDS RELATIVE ${QB_ADMIN_DIR} ${QB_ADMIN_DIR}/*)
foreach(part ${qb_admin_present})
  if(NOT part IN_LIST QB_ADMIN_PARTS)
    message(FATAL_ERROR "ui/js/admin/${part} is not listed in QB_ADMIN_PARTS (src/shell/admin_script.cmake); "
                        "add it in its place in the load order.")
  endif()
endforeach()
set(qb_admin_sources "")
foreach(part ${QB_ADMIN_PARTS})
  if(NOT EXISTS ${QB_ADMIN_DIR}/${part})
    message(FATAL_ERROR "ui/js/admin/${part} is listed in QB_ADMIN_PARTS but does not exist.")
  endif()
  list(APPEND qb_admin_sources ${QB_ADMIN_DIR}/${part})
endforeach()

string(REPLACE ";" "," qb_admin_part_arg "${QB_ADMIN_PARTS}")
add_custom_command(OUTPUT ${QB_ADMIN_JS}
  COMMAND ${CMAKE_COMMAND} -DOUT=${QB_ADMIN_JS} -DDIR=${QB_ADMIN_DIR} -DPARTS=${qb_admin_part_arg}
          -P ${CMAKE_CURRENT_LIST_DIR}/join_admin_script.cmake
  DEPENDS ${qb_admin_sources} ${CMAKE_CURRENT_LIST_DIR}/join_admin_script.cmake
  COMMENT "Joining the explorer script")
add_custom_target(quillbox_admin_script ALL DEPENDS ${QB_ADMIN_JS})
