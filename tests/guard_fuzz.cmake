# A bounded libFuzzer run over the read-only guard, the row cap and the
# check of how a MySQL session reads the text. It is built with clang
# (libFuzzer) from the guard's own sources and the text helpers only, and
# runs for 25 seconds as part of the test suite.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/libfuzzer.cmake)
qb_libfuzzer(guard
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/guard_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/src/sql/validate.cpp
          ${CMAKE_SOURCE_DIR}/src/sql/lexer.cpp
          ${CMAKE_SOURCE_DIR}/src/dialects/mysql_session_reading.cpp
          ${CMAKE_SOURCE_DIR}/src/common/text.cpp
  HEADERS ${CMAKE_SOURCE_DIR}/src/sql/validate.h ${CMAKE_SOURCE_DIR}/src/sql/lexer.h
          ${CMAKE_SOURCE_DIR}/src/dialects/mysql_session_reading.h
  FLAGS ${RE2_CFLAGS} ${GLIB_CFLAGS} ${UUID_CFLAGS}
  LIBS ${RE2_LDFLAGS} ${GLIB_LDFLAGS} ${UUID_LDFLAGS}
  MAX_LEN 512
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/guard.dict)
