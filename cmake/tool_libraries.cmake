# The third-party libraries of the programs (tools/): CLI11, fmt and nlohmann-json, as the
# targets CLI11::CLI11, fmt::fmt and nlohmann_json::nlohmann_json.
#
# A native build finds Debian's packages with find_package. The mingw-w64 cross build has no
# Windows builds of them, but CLI11 and nlohmann-json are header-only and fmt can be used
# header-only (FMT_HEADER_ONLY), so the cross build uses the headers of the same packages.
# Their directories are linked into a directory of the build tree one by one: putting the
# host's /usr/include itself on the cross compiler's include path would bring in the host's C
# library headers instead of mingw-w64's.

if(NOT MINGW)
  # Imported targets of find_package are seen in the calling directory only: every directory
  # that uses them includes this file.
  find_package(CLI11 CONFIG REQUIRED)
  find_package(fmt CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  return()
endif()
include_guard(GLOBAL)

set(LIN_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where the cross build takes the header-only libraries (CLI11, fmt, nlohmann-json) from")
set(lin_header_dir ${CMAKE_BINARY_DIR}/header-only-libraries)
file(MAKE_DIRECTORY ${lin_header_dir})

# lin_header_only_library(TARGET HEADER_DIRECTORY CHECK_FILE PACKAGE [DEFINITIONS...])
# Makes TARGET an imported interface library over ${LIN_HOST_INCLUDE_DIR}/HEADER_DIRECTORY;
# fails with the Debian package to install when CHECK_FILE is not there.
function(lin_header_only_library target directory check package)
  if(TARGET ${target})
    return()
  endif()
  set(source ${LIN_HOST_INCLUDE_DIR}/${directory})
  if(NOT EXISTS ${source}/${check})
    message(FATAL_ERROR "${source}/${check} is missing: the Windows build uses the headers of "
                        "the Debian package ${package} (script/setup ${package})")
  endif()
  if(NOT EXISTS ${lin_header_dir}/${directory})
    file(CREATE_LINK ${source} ${lin_header_dir}/${directory} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # Imported include directories are system directories: the libraries' own code is not held
  # to this project's warning set.
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${lin_header_dir})
  if(ARGN)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
  endif()
endfunction()

lin_header_only_library(CLI11::CLI11 CLI CLI.hpp libcli11-dev)
lin_header_only_library(fmt::fmt fmt format.h libfmt-dev FMT_HEADER_ONLY=1)
lin_header_only_library(nlohmann_json::nlohmann_json nlohmann json.hpp nlohmann-json3-dev)
