# kewo_icons: tray.png as bytes and the 32 x 32 icon as RGBA pixels.
# The image files are drawn by tools/icongen and committed; to redraw them:
#   ninja -C BUILD kewo_icongen && BUILD/tools/icongen/kewo_icongen draw src/manifest/icons
if(NOT KEWO_FUZZ)
  set(kewo_icons_cpp ${CMAKE_BINARY_DIR}/generated/kewo_icons_data.cpp)
  add_custom_command(
    OUTPUT ${kewo_icons_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND kewo_icongen embed ${CMAKE_CURRENT_LIST_DIR}/tray.png ${CMAKE_CURRENT_LIST_DIR}/32x32.png ${kewo_icons_cpp}
    DEPENDS kewo_icongen ${CMAKE_CURRENT_LIST_DIR}/tray.png ${CMAKE_CURRENT_LIST_DIR}/32x32.png
    COMMENT "Embedding the tray image and the window icon"
    VERBATIM)
  code_library(kewo_icons SOURCES ${kewo_icons_cpp})
endif()
