# What `cmake --install` adds besides the programs and the plug-in (whose rules are with their
# targets): the public header as the INTERFACE target lin_decoder::headers of a CMake package
# and as a pkg-config module, the documents, the example network and the manual pages.
include(CMakePackageConfigHelpers)

add_library(lin_decoder_headers INTERFACE)
add_library(lin_decoder::headers ALIAS lin_decoder_headers)
set_target_properties(lin_decoder_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(lin_decoder_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(FILES ${PROJECT_SOURCE_DIR}/include/lin_decoder/lin_decoder.h
              ${PROJECT_BINARY_DIR}/include/lin_decoder/lin_decoder_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lin_decoder)

install(TARGETS lin_decoder_headers EXPORT lin_decoder_targets)
install(EXPORT lin_decoder_targets NAMESPACE lin_decoder:: FILE lin_decoder-targets.cmake
        DESTINATION ${LIN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lin_decoder-config.cmake.in
                              ${PROJECT_BINARY_DIR}/lin_decoder-config.cmake
                              INSTALL_DESTINATION ${LIN_INSTALL_CMAKEDIR})
# Hosts compile against the record layouts, which change only with a new major version. The
# header is the same on every architecture, so the package does not check the pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lin_decoder-config-version.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/lin_decoder-config.cmake
              ${PROJECT_BINARY_DIR}/lin_decoder-config-version.cmake
        DESTINATION ${LIN_INSTALL_CMAKEDIR})

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lin_decoder.pc.in ${PROJECT_BINARY_DIR}/lin_decoder.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lin_decoder.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/host-integration.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/example_network.ldf
              ${PROJECT_SOURCE_DIR}/examples/example_network.lin
              ${PROJECT_SOURCE_DIR}/examples/c_host.c
        DESTINATION ${LIN_INSTALL_EXAMPLESDIR})

# Manual pages (written by hand in roff, docs/man/), compressed as Debian keeps them.
if(NOT WIN32 AND LIN_BUILD_TOOLS)
  find_program(LIN_GZIP gzip REQUIRED)
  set(man_pages)
  foreach(page lindecode.1 linsim.1)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${LIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page}
                               > ${PROJECT_BINARY_DIR}/man/${page}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
                       COMMENT "Compressing the manual page ${page}" VERBATIM)
    list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(lin_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
