# Warning set shared by every target of the project.
add_library(lin_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(lin_warnings INTERFACE
    -Wall -Wextra -Wconversion -Wsign-conversion -Wimplicit-fallthrough -Wshadow)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports a false -Wrestrict inside libstdc++ for "text" + std::string at -O2 and
    # above (GCC bug 105651). The plug-in builds no such strings, so it loses nothing.
    target_compile_options(lin_warnings INTERFACE -Wno-restrict)
  endif()
  if(LIN_WERROR)
    target_compile_options(lin_warnings INTERFACE -Werror)
  endif()
endif()
