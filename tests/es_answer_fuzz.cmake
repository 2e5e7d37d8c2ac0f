# A bounded libFuzzer run of the quick reader of Elasticsearch search answers
# against the general road, built with clang from the engine's own sources,
# 25 seconds as part of the test suite. It starts from the seed answers in
# fuzz/es_answer_seeds and keeps what it finds in the build folder.
find_program(QB_CLANGXX NAMES clang++ clang++-14)
if(QB_CLANGXX)
  pkg_check_modules(QB_ES_FUZZ_DEPS REQUIRED glib-2.0 libcurl uuid)
  set(QB_ES_FUZZ ${CMAKE_CURRENT_BINARY_DIR}/es_answer_fuzzer)
  set(QB_ES_FUZZ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_answer_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_dialect.cpp
    ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_client.cpp
    ${CMAKE_SOURCE_DIR}/src/common/text.cpp
    ${CMAKE_SOURCE_DIR}/src/common/json_depth.cpp
    ${CMAKE_SOURCE_DIR}/src/common/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/src/common/http_status.cpp
    ${CMAKE_SOURCE_DIR}/src/common/command_stop.cpp
    ${CMAKE_SOURCE_DIR}/src/db/engine_types.cpp
    ${CMAKE_SOURCE_DIR}/src/sql/ident.cpp)
  add_custom_command(OUTPUT ${QB_ES_FUZZ}
    COMMAND ${QB_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR}/src ${QB_ES_FUZZ_DEPS_CFLAGS}
            ${QB_ES_FUZZ_SOURCES} -o ${QB_ES_FUZZ} ${QB_ES_FUZZ_DEPS_LDFLAGS}
    DEPENDS ${QB_ES_FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_dialect.h
    COMMAND_EXPAND_LISTS
    COMMENT "Building the Elasticsearch answer fuzzer with libFuzzer")
  add_custom_target(es_answer_fuzzer_build ALL DEPENDS ${QB_ES_FUZZ})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/es_answer_corpus)
  add_test(NAME es_answer_fuzz
    COMMAND ${QB_ES_FUZZ} -max_total_time=25 -max_len=1024 -timeout=10 -print_final_stats=1
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer.dict
            ${CMAKE_CURRENT_BINARY_DIR}/es_answer_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer_seeds)
  set_tests_properties(es_answer_fuzz PROPERTIES TIMEOUT 120)
endif()
