# Additional clean files
cmake_minimum_required(VERSION 3.16)

if("${CONFIG}" STREQUAL "" OR "${CONFIG}" STREQUAL "Debug")
  file(REMOVE_RECURSE
  "app/CMakeFiles/quarlo_app_autogen.dir/AutogenUsed.txt"
  "app/CMakeFiles/quarlo_app_autogen.dir/ParseCache.txt"
  "app/CMakeFiles/quarlo_autogen.dir/AutogenUsed.txt"
  "app/CMakeFiles/quarlo_autogen.dir/ParseCache.txt"
  "app/quarlo_app_autogen"
  "app/quarlo_autogen"
  "civ/CMakeFiles/quarlo_civ_form_autogen.dir/AutogenUsed.txt"
  "civ/CMakeFiles/quarlo_civ_form_autogen.dir/ParseCache.txt"
  "civ/quarlo_civ_form_autogen"
  "platform/vcl/CMakeFiles/quarlo_vcl_autogen.dir/AutogenUsed.txt"
  "platform/vcl/CMakeFiles/quarlo_vcl_autogen.dir/ParseCache.txt"
  "platform/vcl/quarlo_vcl_autogen"
  "tests/platform/CMakeFiles/vcl_tests_autogen.dir/AutogenUsed.txt"
  "tests/platform/CMakeFiles/vcl_tests_autogen.dir/ParseCache.txt"
  "tests/platform/vcl_tests_autogen"
  "tests/support/CMakeFiles/quarlo_qttestmain_autogen.dir/AutogenUsed.txt"
  "tests/support/CMakeFiles/quarlo_qttestmain_autogen.dir/ParseCache.txt"
  "tests/support/CMakeFiles/quarlo_testsupport_autogen.dir/AutogenUsed.txt"
  "tests/support/CMakeFiles/quarlo_testsupport_autogen.dir/ParseCache.txt"
  "tests/support/quarlo_qttestmain_autogen"
  "tests/support/quarlo_testsupport_autogen"
  )
endif()
