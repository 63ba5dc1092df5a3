# End-to-end tests of testing and extraction: they run the real pkunzip on
# archives made in the tests and on the fixtures.
add_executable(pkunzip_decode_tests
  ${CMAKE_CURRENT_LIST_DIR}/decode_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract_end_to_end_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixture_decode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_prompt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_end_to_end_test.cpp
)
target_include_directories(pkunzip_decode_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pkunzip_decode_tests PRIVATE tools_program_folder GTest::gtest_main)
target_compile_definitions(pkunzip_decode_tests PRIVATE TOOLS_FIXTURES_DIR="${TOOLS_FIXTURES_DIR}")
add_dependencies(pkunzip_decode_tests pkunzip)
gtest_discover_tests(pkunzip_decode_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS programs)
