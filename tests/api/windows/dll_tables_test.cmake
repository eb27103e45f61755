# cmake -P script: the tables of a Windows binary as objdump -p prints them.
#   -DOBJDUMP=<objdump> -DBINARY=<dll or exe>
#   -DEXPORTS=<names>   the exact export table, undecorated (optional)
#   -DALSO_IMPORTS=<dll names> allowed besides the system DLLs (optional)
#   -DSYSTEM_DLLS=<dll names>  the system DLLs allowed, instead of the usual ones (optional)
# Names are separated by commas (a test's command line would split a list).
# Fails unless the export table is exactly EXPORTS and every imported DLL is
# a system DLL (or one of ALSO_IMPORTS): no C++ runtime, libgcc or
# winpthreads DLL to carry along.
execute_process(COMMAND ${OBJDUMP} -p ${BINARY} RESULT_VARIABLE status OUTPUT_VARIABLE dump
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${BINARY} failed (${status}): ${errors}")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(system_dlls
    kernel32 msvcrt advapi32 user32 gdi32 shell32 ole32 oleaut32 shlwapi wininet winhttp
    crypt32 ws2_32 secur32 bcrypt ncrypt version iphlpapi rpcrt4 userenv)
if(DEFINED SYSTEM_DLLS)
  string(REPLACE "," ";" system_dlls "${SYSTEM_DLLS}")
endif()

set(imports "")
set(exports "")
set(in_name_table FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_name_table TRUE)
  elseif(in_name_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_name_table)
    set(in_name_table FALSE)
  endif()
endforeach()

set(failures "")
if(DEFINED EXPORTS)
  string(REPLACE "," ";" expected "${EXPORTS}")
  list(SORT expected)
  set(actual ${exports})
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    string(APPEND failures "exports are [${actual}], expected exactly [${expected}]\n")
  endif()
endif()

string(REPLACE "," ";" also_allowed "${ALSO_IMPORTS}")
set(allowed ${system_dlls} ${also_allowed})
list(TRANSFORM allowed TOLOWER)
list(TRANSFORM allowed REPLACE "\\.dll$" "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  list(FIND allowed "${name}" found)
  if(found EQUAL -1 AND NOT name MATCHES "^api-ms-win-")
    string(APPEND failures "imports ${dll}, not a system DLL\n")
  endif()
endforeach()
if(NOT imports)
  string(APPEND failures "no import table found in the objdump output\n")
endif()

if(failures)
  message(FATAL_ERROR "${BINARY}:\n${failures}")
endif()
message(STATUS "${BINARY}: exports [${exports}], imports [${imports}]")
