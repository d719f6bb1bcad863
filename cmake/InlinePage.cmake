# Makes the shipped page, one self-contained document, from its sources: the markup's line
# "@PAGE_STYLE@" becomes the style sheet, its line "@PAGE_SCRIPT@" the script files in the order
# given, an empty line between two files. The files share the one script's scope, as if written
# in it. Run as a script:
#   cmake -DMARKUP=<html> -DSTYLE=<css> "-DSCRIPTS=<js>;<js>..." -DOUTPUT=<html> -P InlinePage.cmake
file(READ "${MARKUP}" document)
file(READ "${STYLE}" style)

set(script "")
foreach(script_file IN LISTS SCRIPTS)
  file(READ "${script_file}" text)
  if(NOT script STREQUAL "")
    string(APPEND script "\n")
  endif()
  string(APPEND script "${text}")
endforeach()

foreach(marker IN ITEMS STYLE SCRIPT)
  string(FIND "${document}" "\n@PAGE_${marker}@\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MARKUP} has no line @PAGE_${marker}@")
  endif()
endforeach()
string(REPLACE "\n@PAGE_STYLE@\n" "\n${style}" document "${document}")
string(REPLACE "\n@PAGE_SCRIPT@\n" "\n${script}" document "${document}")
file(WRITE "${OUTPUT}" "${document}")
