# Packages made by CPack from the install rules:
#   Linux:   cpack -G DEB  ->  lin-decoder_<version>_<arch>.deb, installing under /usr, its
#            Depends computed from the binaries by dpkg-shlibdeps (dpkg-dev)
#   Windows: cpack -G ZIP  ->  lin-decoder-<version>-win64.zip, a folder to unpack and run
# script/package builds both from a clean tree. Configure the Linux build with
# -DCMAKE_INSTALL_PREFIX=/usr, so that the plug-in folder is the multiarch one under /usr/lib
# and lindecode's relative path to it matches the package.
set(CPACK_PACKAGE_NAME "lin-decoder")
set(CPACK_PACKAGE_VENDOR "the lin_decoder project")
set(CPACK_PACKAGE_CONTACT "the lin_decoder project contributors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LIN bus decoder plug-in for logic analysers, with host and simulator")
# Lines of at most 80 characters, as Debian's package descriptions want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A protocol-decoder plug-in for LIN (Local Interconnect Network) buses, loaded by"
  "logic analysers through its PROTO_Interface entry point. It decodes break, sync"
  "and data bytes, frames with their checksums, and signals and diagnostics from a"
  "LIN description file (LDF)."
  ""
  "With it come lindecode, which decodes captures (VCD, sigrok session, CSV, raw"
  "bytes) with the plug-in on the command line, and linsim, which writes captures"
  "of simulated LIN traffic. The plug-in's header is installed for host developers"
  "as a CMake package and for pkg-config.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
# Only what the install rules name, not the source tree.
set(CPACK_SOURCE_IGNORE_FILES "/build" "/\\\\.git")

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "lin-decoder-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_PACKAGE_NAME "lin-decoder")
  # <name>_<version>_<architecture>.deb, the architecture as dpkg names it.
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # lindecode opens ISA-L at run time to read sigrok sessions faster (see tools/capture), which
  # dpkg-shlibdeps cannot see.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libisal2")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The lin_decoder project contributors")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
