# A bounded libFuzzer run of the quick reader of Elasticsearch search answers
# against the general road, built with clang from the engine's own sources,
# 25 seconds as part of the test suite. It starts from the seed answers in
# fuzz/es_answer_seeds and keeps what it finds in the build folder.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/libfuzzer.cmake)
pkg_check_modules(QB_ES_FUZZ_DEPS REQUIRED glib-2.0 libcurl uuid)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/es_answer_corpus)
qb_libfuzzer(es_answer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_answer_reader.cpp
          ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_dialect.cpp
          ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_client.cpp
          ${CMAKE_SOURCE_DIR}/src/common/text.cpp
          ${CMAKE_SOURCE_DIR}/src/common/json_depth.cpp
          ${CMAKE_SOURCE_DIR}/src/common/json_writer.cpp
          ${CMAKE_SOURCE_DIR}/src/common/http_status.cpp
          ${CMAKE_SOURCE_DIR}/src/common/command_stop.cpp
          ${CMAKE_SOURCE_DIR}/src/records/engine_types.cpp
          ${CMAKE_SOURCE_DIR}/src/sql/ident.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/dialects/elasticsearch_dialect.h
  FLAGS ${QB_ES_FUZZ_DEPS_CFLAGS}
  LIBS ${QB_ES_FUZZ_DEPS_LDFLAGS}
  MAX_LEN 1024
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer.dict
  CORPUS ${CMAKE_CURRENT_BINARY_DIR}/es_answer_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/es_answer_seeds)
