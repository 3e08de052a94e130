# Warning set shared by every target of the project.
add_library(lin_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(lin_warnings INTERFACE
    -Wall -Wextra -Wconversion -Wsign-conversion -Wimplicit-fallthrough -Wshadow)
  if(LIN_WERROR)
    target_compile_options(lin_warnings INTERFACE -Werror)
  endif()
endif()
