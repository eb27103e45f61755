# The library's exported names come from one list, src/exports.map (the
# linker version script of the ELF build); the module-definition file of the
# DLL is made from it, so the two platforms cannot export different names.

# Names of the map's "global:" section, in their order.
function(reelpost_read_exports map_file out_var)
  file(READ ${map_file} map)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" map "${map}")
  if(NOT map MATCHES "global:([^}]*)local:")
    message(FATAL_ERROR "${map_file}: no global: section before local:")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*;" entries "${CMAKE_MATCH_1}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ \t\r\n;]" "" entry "${entry}")
    list(APPEND names ${entry})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${map_file}: the global: section names nothing")
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# A .def file exporting the map's names undecorated from `dll_name`. The same
# file gives hosts built with other toolchains their import library
# (lib /def:Reelpost.def /machine:x64, or /machine:x86 for the 32-bit DLL,
# whose cdecl names such an import library decorates itself).
function(reelpost_write_def_file map_file dll_name def_file)
  reelpost_read_exports(${map_file} names)
  set(text "; Exports of ${dll_name}, made from exports.map.\nLIBRARY \"${dll_name}\"\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND text "  ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map_file})
endfunction()
