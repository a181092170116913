# CMake generated Testfile for 
# Source directory: /work/main/tests/civ
# Build directory: /work/main/build/tests/civ
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/tests/civ/quarlo_civ_tests[1]_include.cmake")
