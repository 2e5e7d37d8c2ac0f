# A bounded libFuzzer run over the read-only guard, the row cap and the
# check of how a MySQL session reads the text. It is built with clang
# (libFuzzer) from the guard's own sources and the text helpers only, and
# runs for 25 seconds as part of the test suite.
find_program(QB_CLANGXX NAMES clang++ clang++-14)
if(QB_CLANGXX)
  set(QB_GUARD_FUZZ ${CMAKE_CURRENT_BINARY_DIR}/guard_fuzzer)
  set(QB_GUARD_FUZZ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/guard_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/sql/validate.cpp
    ${CMAKE_SOURCE_DIR}/src/sql/lexer.cpp
    ${CMAKE_SOURCE_DIR}/src/dialects/mysql_session_reading.cpp
    ${CMAKE_SOURCE_DIR}/src/common/text.cpp)
  add_custom_command(OUTPUT ${QB_GUARD_FUZZ}
    COMMAND ${QB_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR}/src ${RE2_CFLAGS} ${GLIB_CFLAGS} ${UUID_CFLAGS}
            ${QB_GUARD_FUZZ_SOURCES} -o ${QB_GUARD_FUZZ}
            ${RE2_LDFLAGS} ${GLIB_LDFLAGS} ${UUID_LDFLAGS}
    DEPENDS ${QB_GUARD_FUZZ_SOURCES}
            ${CMAKE_SOURCE_DIR}/src/sql/validate.h ${CMAKE_SOURCE_DIR}/src/sql/lexer.h
            ${CMAKE_SOURCE_DIR}/src/dialects/mysql_session_reading.h
    COMMAND_EXPAND_LISTS
    COMMENT "Building the guard fuzzer with libFuzzer")
  add_custom_target(guard_fuzzer_build ALL DEPENDS ${QB_GUARD_FUZZ})
  add_test(NAME guard_fuzz
    COMMAND ${QB_GUARD_FUZZ} -max_total_time=25 -max_len=512 -timeout=10 -print_final_stats=1
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/guard.dict)
  set_tests_properties(guard_fuzz PROPERTIES TIMEOUT 120)
else()
  message(STATUS "clang++ not found: the guard fuzzer is not built")
endif()
