# qb_libfuzzer(NAME SOURCES … [HEADERS …] [FLAGS …] [LIBS …] MAX_LEN n DICT file [CORPUS dir …])
# builds NAME_fuzzer with clang and libFuzzer (address and undefined-behaviour
# checks on) from the sources given, and runs it for 25 seconds as the test
# NAME_fuzz. HEADERS rebuild it when they change; FLAGS and LIBS are the
# compile and link flags of the libraries it needs; CORPUS lists the folders
# it starts from. Without clang++ nothing is built.
find_program(QB_CLANGXX NAMES clang++ clang++-14)

function(qb_libfuzzer name)
  cmake_parse_arguments(FUZZ "" "MAX_LEN;DICT" "SOURCES;HEADERS;FLAGS;LIBS;CORPUS" ${ARGN})
  if(NOT QB_CLANGXX)
    message(STATUS "clang++ not found: the ${name} fuzzer is not built")
    return()
  endif()
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  add_custom_command(OUTPUT ${binary}
    COMMAND ${QB_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR}/src ${FUZZ_FLAGS} ${FUZZ_SOURCES} -o ${binary} ${FUZZ_LIBS}
    DEPENDS ${FUZZ_SOURCES} ${FUZZ_HEADERS}
    COMMAND_EXPAND_LISTS
    COMMENT "Building the ${name} fuzzer with libFuzzer")
  add_custom_target(${name}_fuzzer_build ALL DEPENDS ${binary})
  add_test(NAME ${name}_fuzz
    COMMAND ${binary} -max_total_time=25 -max_len=${FUZZ_MAX_LEN} -timeout=10 -print_final_stats=1
            -dict=${FUZZ_DICT} ${FUZZ_CORPUS})
  set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT 120)
endfunction()
