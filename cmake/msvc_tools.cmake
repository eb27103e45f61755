# The LLVM tools that stand in for the Microsoft toolchain on the build
# machine: llvm-dlltool makes Reelpost.lib, the import library an MSVC host
# links, and clang-cl with lld-link build the test host of that ABI. The
# width comes from the build's target processor, so an x86 build makes x86
# libraries and hosts with no change here.
set(reelpost_llvm_hints /usr/lib/llvm-14/bin)
find_program(REELPOST_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 HINTS ${reelpost_llvm_hints}
             REQUIRED)
find_program(REELPOST_CLANG_CL NAMES clang-cl clang-cl-14 HINTS ${reelpost_llvm_hints})
find_program(REELPOST_LLD_LINK NAMES lld-link lld-link-14 HINTS ${reelpost_llvm_hints})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(REELPOST_MSVC_TARGET x86_64-pc-windows-msvc)
  set(REELPOST_MSVC_MACHINE x64)
  set(REELPOST_DLLTOOL_MACHINE i386:x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(REELPOST_MSVC_TARGET i686-pc-windows-msvc)
  set(REELPOST_MSVC_MACHINE x86)
  # Undecorated names in the DLL, "_Name" for the cdecl symbols an MSVC
  # host references: llvm-dlltool's own i386 rule.
  set(REELPOST_DLLTOOL_MACHINE i386)
else()
  message(FATAL_ERROR "no Microsoft-ABI tools for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# reelpost_add_import_library(def_file lib_file [dlltool options...]): the
# import library a Microsoft linker takes, from a module-definition file.
function(reelpost_add_import_library def_file lib_file)
  add_custom_command(OUTPUT ${lib_file}
                     COMMAND ${REELPOST_LLVM_DLLTOOL} -m ${REELPOST_DLLTOOL_MACHINE} ${ARGN}
                             -d ${def_file} -l ${lib_file}
                     DEPENDS ${def_file} VERBATIM)
endfunction()
