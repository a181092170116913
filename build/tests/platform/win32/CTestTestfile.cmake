# CMake generated Testfile for 
# Source directory: /work/main/tests/platform/win32
# Build directory: /work/main/build/tests/platform/win32
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
