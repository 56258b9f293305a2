# Where the program and its web process extension live. The build tree has
# the layout of an install (programs in bin/, the extension in the library
# folder), so the one path the program derives from its own file holds in
# the build tree, an install and an AppImage alike.
include(GNUInstallDirs)

set(WEB_EXTENSIONS_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${KEWO_PACKAGE_NAME}/web-extensions)
file(RELATIVE_PATH WEB_EXTENSIONS_RELDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/${KEWO_PACKAGE_NAME}/web-extensions)
if(IS_ABSOLUTE "${WEB_EXTENSIONS_RELDIR}" OR NOT WEB_EXTENSIONS_RELDIR MATCHES "^\\.\\./")
  message(FATAL_ERROR "the library folder must lie beside the program folder, not in it: ${WEB_EXTENSIONS_RELDIR}")
endif()
set(KEWO_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
get_filename_component(WEB_EXTENSIONS_BUILD_DIR ${KEWO_PROGRAM_DIR}/${WEB_EXTENSIONS_RELDIR} ABSOLUTE)
file(RELATIVE_PATH kewo_check ${CMAKE_BINARY_DIR} ${WEB_EXTENSIONS_BUILD_DIR})
if(kewo_check MATCHES "^\\.\\.")
  message(FATAL_ERROR "the web extension folder would lie outside the build tree: ${WEB_EXTENSIONS_BUILD_DIR}")
endif()

# kewo_program(TARGET): puts the program into bin/ and links it from the top
# of the build tree, where scripts and tests look for it.
function(kewo_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KEWO_PROGRAM_DIR})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink bin/$<TARGET_FILE_NAME:${target}> ${CMAKE_BINARY_DIR}/$<TARGET_FILE_NAME:${target}>
    VERBATIM)
endfunction()
