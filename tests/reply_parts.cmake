# The web process's reading of large replies in parts is plain C++, tested here
# from its own source.
if(TARGET reply_parts_test)
  target_sources(reply_parts_test PRIVATE ${CMAKE_SOURCE_DIR}/src/shell/web_extension/reply_parts.cpp)
endif()
