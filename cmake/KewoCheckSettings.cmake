# Checks the settings of the build, so that a bad value stops cmake with a
# message naming the setting instead of building a program that fails later
# (a mixed-case site host refuses every https link; a host with a port or
# path lands in the content security policy as it stands).
#
# Included by KewoOptions.cmake. Also runs as a script, for quick checks:
#   cmake -DKEWO_APP_ID=... [-DKEWO_SITE_HOST=... ...] -P cmake/KewoCheckSettings.cmake

function(kewo_settings_error setting value rule)
  message(FATAL_ERROR "${setting} is \"${value}\": ${rule}")
endfunction()

# A host name only (no scheme, port, path or user) in lower-case ASCII form:
# the link rules and the policy use it byte for byte.
function(kewo_check_host setting)
  set(v "${${setting}}")
  set(rule "it must be a host name only (no scheme, port, path or user), in lower-case ASCII: dot-separated labels of a-z, 0-9 and inner hyphens, at most 63 bytes each and 253 in all")
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  string(LENGTH "${v}" len)
  if(len EQUAL 0 OR len GREATER 253 OR NOT v MATCHES "^${label}(\\.${label})*$")
    kewo_settings_error(${setting} "${v}" "${rule}")
  endif()
  string(REPLACE "." ";" labels "${v}")
  foreach(l IN LISTS labels)
    string(LENGTH "${l}" n)
    if(n GREATER 63)
      kewo_settings_error(${setting} "${v}" "${rule}")
    endif()
  endforeach()
endfunction()

# The identifier names the single-instance D-Bus name (with ".SingleInstance"),
# so it follows the bus-name rules.
function(kewo_check_app_id)
  set(v "${KEWO_APP_ID}")
  set(element "[A-Za-z_-][A-Za-z0-9_-]*")
  string(LENGTH "${v}.SingleInstance" len)
  if(NOT v MATCHES "^${element}(\\.${element})+$")
    kewo_settings_error(KEWO_APP_ID "${v}" "it must be two or more dot-separated elements of A-Z, a-z, 0-9, _ and -, none empty and none starting with a digit")
  endif()
  if(len GREATER 255)
    kewo_settings_error(KEWO_APP_ID "${v}" "with \".SingleInstance\" appended it is ${len} bytes long; a D-Bus name has at most 255")
  endif()
endfunction()

# Base64 of a minisign public-key file: an untrusted comment line, then the
# base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
function(kewo_check_updater_pubkey work_dir)
  set(v "${KEWO_UPDATER_PUBKEY}")
  string(LENGTH "${v}" len)
  math(EXPR rest "${len} % 4")
  if(len EQUAL 0 OR NOT rest EQUAL 0 OR NOT v MATCHES "^[A-Za-z0-9+/]+=?=?$")
    kewo_settings_error(KEWO_UPDATER_PUBKEY "${v}" "it is not standard base64 (with padding) of a minisign public-key file")
  endif()
  set(dir "${work_dir}/kewo-settings-check")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/pubkey.b64" "${v}")
  execute_process(COMMAND base64 -d INPUT_FILE "${dir}/pubkey.b64" OUTPUT_FILE "${dir}/pubkey.txt"
                  RESULT_VARIABLE rc ERROR_QUIET)
  file(READ "${dir}/pubkey.txt" text)
  if(NOT rc EQUAL 0 OR NOT text MATCHES "^untrusted comment:[^\n]*\n([A-Za-z0-9+/=]+)\n?$")
    file(REMOVE_RECURSE "${dir}")
    kewo_settings_error(KEWO_UPDATER_PUBKEY "${v}" "it does not decode to a minisign public-key file (an untrusted comment line, then the key line)")
  endif()
  set(line "${CMAKE_MATCH_1}")
  file(WRITE "${dir}/key.b64" "${line}")
  execute_process(COMMAND base64 -d INPUT_FILE "${dir}/key.b64" OUTPUT_FILE "${dir}/key.bin"
                  RESULT_VARIABLE rc ERROR_QUIET)
  file(READ "${dir}/key.bin" hex HEX)
  file(REMOVE_RECURSE "${dir}")
  string(LENGTH "${hex}" hexlen)
  if(NOT rc EQUAL 0 OR NOT hexlen EQUAL 84)
    math(EXPR bytes "${hexlen} / 2")
    kewo_settings_error(KEWO_UPDATER_PUBKEY "${v}" "its key line holds ${bytes} bytes instead of 42 (algorithm, key id, Ed25519 key)")
  endif()
  if(NOT hex MATCHES "^4564")
    kewo_settings_error(KEWO_UPDATER_PUBKEY "${v}" "its key line names another signature algorithm than Ed25519 (\"Ed\")")
  endif()
endfunction()

function(kewo_check_package_kind)
  if(NOT KEWO_PACKAGE_KIND MATCHES "^(unknown|appimage|deb|rpm)$")
    kewo_settings_error(KEWO_PACKAGE_KIND "${KEWO_PACKAGE_KIND}" "it must be unknown, appimage, deb or rpm")
  endif()
endfunction()

function(kewo_check_settings work_dir)
  kewo_check_app_id()
  kewo_check_host(KEWO_SITE_HOST)
  kewo_check_host(KEWO_API_HOST)
  kewo_check_host(KEWO_MEDIA_HOST)
  kewo_check_updater_pubkey("${work_dir}")
  kewo_check_package_kind()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kewo_check_settings("${CMAKE_CURRENT_BINARY_DIR}")
  message(STATUS "settings accepted")
endif()
