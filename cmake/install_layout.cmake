# Where `cmake --install` puts things, decided before the targets are defined because lindecode
# is compiled with the path from its folder to the plug-in's.
#
# Linux (GNUInstallDirs): the programs in bin/, the plug-in in a folder of its own under the
# library directory (lib/x86_64-linux-gnu/lin_decoder/ under /usr), the header in include/,
# the CMake package and the pkg-config file in share/ (the header is the same on every
# architecture), the documents in share/doc/lin-decoder/ (named after the Debian package).
#
# Windows: one flat folder, as the zip is unpacked: the programs and lin_decoder.dll side by
# side (the loader finds the DLL beside the executable), the documents beside them, the
# examples, the header and the CMake package in sub-folders.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR "." CACHE PATH "Programs and the plug-in DLL")
  set(CMAKE_INSTALL_DOCDIR "." CACHE PATH "README, licence, change log")
endif()
set(CMAKE_INSTALL_DOCDIR "share/doc/lin-decoder" CACHE PATH "README, licence, change log, examples")
include(GNUInstallDirs)

if(WIN32)
  set(LIN_INSTALL_PLUGINDIR "${CMAKE_INSTALL_BINDIR}")
  set(lin_full_plugindir "${CMAKE_INSTALL_FULL_BINDIR}")
  set(LIN_INSTALL_EXAMPLESDIR "examples")
  set(LIN_INSTALL_CMAKEDIR "cmake")
else()
  set(LIN_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/lin_decoder")
  set(lin_full_plugindir "${CMAKE_INSTALL_FULL_LIBDIR}/lin_decoder")
  set(LIN_INSTALL_EXAMPLESDIR "${CMAKE_INSTALL_DOCDIR}/examples")
  set(LIN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_DATADIR}/cmake/lin_decoder")
endif()

# The installed lindecode looks for the plug-in through this path, relative to its own folder,
# after looking beside itself (where it is in the build tree). Both folders are below the same
# prefix, so the relative path holds wherever the tree is installed or unpacked.
file(RELATIVE_PATH LIN_PLUGIN_DIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}" "${lin_full_plugindir}")
if(LIN_PLUGIN_DIR_FROM_BINDIR STREQUAL "")
  set(LIN_PLUGIN_DIR_FROM_BINDIR ".")
endif()
