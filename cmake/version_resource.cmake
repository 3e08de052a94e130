if(MINGW)
  enable_language(RC)
endif()

# lin_version_resource(TARGET DESCRIPTION FILE_NAME FILE_TYPE): gives a Windows target a
# version resource (file and product version from project(), product name, description),
# which Explorer shows in the file's properties and installers compare. FILE_TYPE is VFT_DLL
# or VFT_APP.
function(lin_version_resource target description file_name file_type)
  set(LIN_RC_DESCRIPTION "${description}")
  set(LIN_RC_FILE_NAME "${file_name}")
  set(LIN_RC_FILE_TYPE "${file_type}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
