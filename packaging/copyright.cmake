# Writes the Debian copyright file (machine-readable format 1.0) of the
# package: the launcher's own notice, then every third-party work the
# executable embeds, with its licence text from the npm package it came from.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P copyright.cmake

# A licence text as a copyright-file paragraph body: every line indented by
# one space, an empty line as " .".
function(_halvo_indented out file)
  file(READ ${file} text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(body "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+$" "" line "${line}")
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

set(fonts ${SOURCE_DIR}/node_modules/@fontsource)
set(three ${SOURCE_DIR}/node_modules/three)

set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: halvo-launcher
Comment: The launcher's page, its fonts and three.js are compiled into the
 executable; their licences follow.

Files: *
Copyright: Halvo
License: LicenseRef-proprietary
 All rights reserved.
")
foreach(family inter cinzel instrument-serif jetbrains-mono)
  file(STRINGS ${fonts}/${family}/LICENSE first LIMIT_COUNT 1)
  # "Copyright YEAR AUTHORS (URL)", without what some files add after it
  string(REGEX REPLACE "^Copyright ([^)]*\\)).*" "\\1" first "${first}")
  string(APPEND text "
Files: node_modules/@fontsource/${family}/*
Copyright: ${first}
License: OFL-1.1
")
endforeach()
file(STRINGS ${three}/LICENSE three_copyright REGEX "^Copyright" ENCODING UTF-8)
list(GET three_copyright 0 three_copyright)
string(REGEX REPLACE "^Copyright[^0-9]*" "" three_copyright "${three_copyright}")
string(APPEND text "
Files: node_modules/three/*
Copyright: ${three_copyright}
License: Expat
")

# The OFL text is the same in every family's file, after its own notice.
file(READ ${fonts}/inter/LICENSE ofl)
string(FIND "${ofl}" "SIL OPEN FONT LICENSE" at)
string(SUBSTRING "${ofl}" ${at} -1 ofl)
file(WRITE ${OUTPUT}.ofl "${ofl}")
_halvo_indented(ofl_body ${OUTPUT}.ofl)
file(REMOVE ${OUTPUT}.ofl)
file(READ ${three}/LICENSE expat)
string(FIND "${expat}" "Permission is hereby granted" at)
string(SUBSTRING "${expat}" ${at} -1 expat)
file(WRITE ${OUTPUT}.expat "${expat}")
_halvo_indented(expat_body ${OUTPUT}.expat)
file(REMOVE ${OUTPUT}.expat)
string(APPEND text "
License: OFL-1.1
${ofl_body}
License: Expat
${expat_body}")
file(WRITE ${OUTPUT} "${text}")
