# What the data source shows the system: exactly DS_Entry and Rundll_TestDS
# exported, and nothing imported but DLLs every Windows installation has, so
# that it loads from any folder with no compiler runtime beside it.
#   cmake -DOBJDUMP=<objdump> -DMODULE=<file> -P module_surface.cmake
#   cmake -DDUMP=<saved objdump -p output> -P module_surface.cmake
cmake_minimum_required(VERSION 3.25)

if(DEFINED DUMP)
  file(READ "${DUMP}" dump)
  set(subject "${DUMP}")
else()
  execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
                  OUTPUT_VARIABLE dump ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${MODULE}: ${error}")
  endif()
  set(subject "${MODULE}")
endif()

set(expected_exports DS_Entry Rundll_TestDS)
# Matched without regard to case; api-ms-win-* are the system's API sets.
set(system_dlls kernel32 user32 advapi32 gdi32 shell32 ole32 oleaut32 ntdll msvcrt ucrtbase)

set(problems "")

# Every export, named or by ordinal only, has a slot in the address table.
if(NOT dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
  list(APPEND problems "no export table")
else()
  math(EXPR slots "0x${CMAKE_MATCH_1}")
  list(LENGTH expected_exports wanted)
  if(NOT slots EQUAL wanted)
    list(APPEND problems "${slots} exports in the address table, expected ${wanted}")
  endif()
endif()

# Rows "\t[   0] DS_Entry"; the brackets are dropped before the names make a
# list, since CMake lists treat them as grouping.
set(exports "")
if(dump MATCHES "\\[Ordinal/Name Pointer\\] Table\n((\t\\[ *[0-9]+\\] [^\n]+\n)*)")
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
  list(REMOVE_ITEM exports "")
endif()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  list(JOIN exports ", " shown)
  list(APPEND problems "exports by name: [${shown}], expected [DS_Entry, Rundll_TestDS]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(imports "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
endforeach()
if(NOT imports)
  list(APPEND problems "no import table")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
  if(NOT stem IN_LIST system_dlls AND NOT stem MATCHES "^api-ms-win-")
    list(APPEND problems "imports non-system DLL ${dll}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${subject}:\n  ${text}")
endif()
list(JOIN imports ", " shown)
message(STATUS "${subject}: exports DS_Entry and Rundll_TestDS, imports ${shown}")
