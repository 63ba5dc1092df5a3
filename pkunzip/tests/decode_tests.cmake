# End-to-end tests of testing and extraction: they run the real pkunzip on
# archives made in the tests and on the fixtures. Those that need POSIX to
# set the scene (ptys, FIFOs, links, modes, signals) are built for POSIX
# only; what only Windows refuses is tested on Windows only. The fixture
# tests name archives by absolute paths, which pkunzip.exe does not take
# yet (a drive or '\' in an archive's path); on Windows the fixtures are
# compared with the Linux build's output by scripts/test-windows.sh.
add_executable(pkunzip_decode_tests
  ${CMAKE_CURRENT_LIST_DIR}/decode_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract_end_to_end_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_name_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_end_to_end_test.cpp
)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_sources(pkunzip_decode_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/decode_test_support_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/extract_windows_test.cpp
  )
else()
  target_sources(pkunzip_decode_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/decode_test_support_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/extract_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixture_decode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/password_prompt_test.cpp
  )
endif()
target_include_directories(pkunzip_decode_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pkunzip_decode_tests PRIVATE tools_program_folder ZLIB::ZLIB GTest::gtest_main)
target_compile_definitions(pkunzip_decode_tests PRIVATE TOOLS_FIXTURES_DIR="${TOOLS_FIXTURES_DIR}")
add_dependencies(pkunzip_decode_tests pkunzip)
gtest_discover_tests(pkunzip_decode_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS programs)
