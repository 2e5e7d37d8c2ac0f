# A bounded libFuzzer run over the dump splitter, the MySQL rewriter, the
# bound rows of literal INSERTs and the import guard on an in-memory SQLite
# connection, built with clang from their own sources, 25 seconds as part of
# the test suite.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/libfuzzer.cmake)
qb_libfuzzer(dump
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dump_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/src/sql_import/dump_splitter.cpp
          ${CMAKE_SOURCE_DIR}/src/sql_import/mysql_rewrite.cpp
          ${CMAKE_SOURCE_DIR}/src/sql_import/import_guard.cpp
          ${CMAKE_SOURCE_DIR}/src/sql_import/literal_insert.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/sql_import/dump_splitter.h ${CMAKE_SOURCE_DIR}/src/sql_import/mysql_rewrite.h
          ${CMAKE_SOURCE_DIR}/src/sql_import/import_guard.h ${CMAKE_SOURCE_DIR}/src/sql_import/literal_insert.h
  FLAGS ${RE2_CFLAGS} ${GLIB_CFLAGS}
  LIBS ${RE2_LDFLAGS} ${GLIB_LDFLAGS} ${SQLite3_LIBRARIES}
  MAX_LEN 2048
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dump.dict)
