# The AI chat end to end over the test bridge, with a provider stand-in. It
# reads the credential store, so it runs inside ./scripts/keyring_run.sh.
find_program(QB_NODE node)
if(TARGET quillbox-testhost AND QB_NODE)
  add_test(NAME ai_chat_http
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/actions/ai_chat_http_test.mjs $<TARGET_FILE:quillbox-testhost>)
  set_tests_properties(ai_chat_http PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed"
                       RESOURCE_LOCK keyring)
endif()
