# Cross build for 64-bit Windows with Debian's mingw-w64. The posix-threads flavour is used
# because the win32-threads one lacks std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime is linked statically so the binaries import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Test programs are Windows executables: ctest runs them (and lists their tests) through Wine.
# WINEDEBUG=-all keeps Wine's own diagnostics out of the test output; the DLL overrides stop
# a new prefix from offering to install Mono and Gecko, which the tests do not need.
# Debian's wine64 loader is linked at 0x7d000000 and has no preloader to reserve Wine's fixed
# addresses, so a kernel that places the heap at random up to a gigabyte above the program now
# and then puts it on the page Wine maps at 0x7ffe0000, and the process dies at start ("failed
# to map the shared user data"). Without address randomization the heap always follows the
# loader directly.
find_program(LIN_WINE NAMES wine wine64)
find_program(LIN_SETARCH NAMES setarch)
set(LIN_WINE_FIXED_LAYOUT)
if(LIN_SETARCH)
  execute_process(COMMAND ${LIN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
                  RESULT_VARIABLE LIN_SETARCH_STATUS OUTPUT_QUIET ERROR_QUIET)
  if(LIN_SETARCH_STATUS EQUAL 0)
    set(LIN_WINE_FIXED_LAYOUT ${LIN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
endif()
if(LIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LIN_WINE_FIXED_LAYOUT} env WINEDEBUG=-all
                                    WINEDLLOVERRIDES=mscoree,mshtml= ${LIN_WINE})
endif()
