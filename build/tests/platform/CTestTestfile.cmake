# CMake generated Testfile for 
# Source directory: /work/main/tests/platform
# Build directory: /work/main/build/tests/platform
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/tests/platform/vcl_tests[1]_include.cmake")
subdirs("win32")
