# embed_text(OUTPUT file.cpp NAMESPACE ns ENTRIES name=path ...)
# Writes a C++ source defining `extern const std::string_view ns::name` for
# each text file, re-generated when a file changes.
function(embed_text)
  cmake_parse_arguments(A "" "OUTPUT;NAMESPACE" "ENTRIES" ${ARGN})
  set(deps)
  foreach(entry ${A_ENTRIES})
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "embed_text: ${path} does not exist")
    endif()
    list(APPEND deps ${path})
  endforeach()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${A_OUTPUT} -DNAMESPACE=${A_NAMESPACE} "-DENTRIES=${A_ENTRIES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/KewoEmbedRun.cmake
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/KewoEmbedRun.cmake
    COMMENT "Embedding page scripts" VERBATIM)
endfunction()
