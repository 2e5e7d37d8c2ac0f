# A bounded libFuzzer run over the dump splitter, the MySQL rewriter and the
# import guard on an in-memory SQLite connection, built with clang from their
# own sources, 25 seconds as part of the test suite.
find_program(QB_CLANGXX NAMES clang++ clang++-14)
if(QB_CLANGXX)
  set(QB_DUMP_FUZZ ${CMAKE_CURRENT_BINARY_DIR}/dump_fuzzer)
  set(QB_DUMP_FUZZ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dump_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/sql_import/dump_splitter.cpp
    ${CMAKE_SOURCE_DIR}/src/sql_import/mysql_rewrite.cpp
    ${CMAKE_SOURCE_DIR}/src/sql_import/import_guard.cpp)
  add_custom_command(OUTPUT ${QB_DUMP_FUZZ}
    COMMAND ${QB_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR}/src ${RE2_CFLAGS} ${GLIB_CFLAGS}
            ${QB_DUMP_FUZZ_SOURCES} -o ${QB_DUMP_FUZZ}
            ${RE2_LDFLAGS} ${GLIB_LDFLAGS} ${SQLite3_LIBRARIES}
    DEPENDS ${QB_DUMP_FUZZ_SOURCES}
            ${CMAKE_SOURCE_DIR}/src/sql_import/dump_splitter.h ${CMAKE_SOURCE_DIR}/src/sql_import/mysql_rewrite.h
            ${CMAKE_SOURCE_DIR}/src/sql_import/import_guard.h
    COMMAND_EXPAND_LISTS
    COMMENT "Building the dump fuzzer with libFuzzer")
  add_custom_target(dump_fuzzer_build ALL DEPENDS ${QB_DUMP_FUZZ})
  add_test(NAME dump_fuzz
    COMMAND ${QB_DUMP_FUZZ} -max_total_time=25 -max_len=2048 -timeout=10 -print_final_stats=1
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dump.dict)
  set_tests_properties(dump_fuzz PROPERTIES TIMEOUT 120)
endif()
