# Authenticode signatures of the Windows programs, made by scripts/sign-windows.sh (osslsigncode).
# With ORVANE_AUTHENTICODE_PFX the build signs OrvaneUpdater.exe and libcurl.dll before they go
# into the payload, and launcher.exe after it is linked.
set(ORVANE_AUTHENTICODE_PFX "" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key for the Windows programs (empty: unsigned)")
set(ORVANE_AUTHENTICODE_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the password of ORVANE_AUTHENTICODE_PFX")
set(ORVANE_AUTHENTICODE_TIMESTAMP "" CACHE STRING "RFC 3161 time-stamp server for the signatures (empty: none)")

# orvane_sign_command(<var> PFX <file> [PASSWORD_FILE <file>] [TIMESTAMP <url>]): the command
# that signs the files appended to it, in place.
function(orvane_sign_command var)
  cmake_parse_arguments(S "" "PFX;PASSWORD_FILE;TIMESTAMP" "" ${ARGN})
  set(command ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh --pfx ${S_PFX})
  if(S_PASSWORD_FILE)
    list(APPEND command --password-file ${S_PASSWORD_FILE})
  endif()
  if(S_TIMESTAMP)
    list(APPEND command --timestamp ${S_TIMESTAMP})
  endif()
  set(${var} ${command} PARENT_SCOPE)
endfunction()

# ORVANE_SIGN_COMMAND: the publisher's signing command; empty when the build signs nothing.
set(ORVANE_SIGN_COMMAND)
if(WIN32 AND ORVANE_AUTHENTICODE_PFX)
  orvane_sign_command(ORVANE_SIGN_COMMAND PFX ${ORVANE_AUTHENTICODE_PFX}
    PASSWORD_FILE "${ORVANE_AUTHENTICODE_PASSWORD_FILE}" TIMESTAMP "${ORVANE_AUTHENTICODE_TIMESTAMP}")
endif()
