# Derives, from the module-definition file that fixes the export names and
# ordinals, what the Linux build needs: the version script that makes those
# names the only visible symbols of the shared object, and the ordinal table
# of the stand-in's GetProcAddress.
function(onlinereg_exports_from_def def_file out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")
  file(STRINGS "${def_file}" lines)
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*(=[ \t]*[A-Za-z0-9_@]+)?[ \t]+@([0-9]+)[ \t]*$")
      string(APPEND names "    ${CMAKE_MATCH_1};\n")
      string(APPEND ordinals "    {${CMAKE_MATCH_3}, \"${CMAKE_MATCH_1}\"},\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${out_dir}/onlinereg.map" CONTENT "{\n  global:\n${names}  local:\n    *;\n};\n" @ONLY)
  file(CONFIGURE OUTPUT "${out_dir}/onlinereg_ordinals.inc" CONTENT "${ordinals}" @ONLY)
endfunction()

# Derives the module-definition file that callers build import libraries
# from: each export under its stdcall name (name@bytes of arguments) at its
# ordinal. An import library made from it with the "kill at" option (GNU or
# LLVM dlltool -k; the Microsoft librarian does the same by itself) resolves
# a caller's stdcall reference _name@bytes to the DLL's plain name.
function(onlinereg_callers_def def_file out_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")
  file(STRINGS "${def_file}" lines)
  set(exports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z0-9_]+@[0-9]+)[ \t]+@([0-9]+)[ \t]*$")
      string(APPEND exports "    ${CMAKE_MATCH_2} @${CMAKE_MATCH_3}\n")
    elseif(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*(=.*)?[ \t]+@([0-9]+)")
      message(FATAL_ERROR "${def_file}: the export ${CMAKE_MATCH_1} names no stdcall symbol (name@bytes)")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${out_file}" CONTENT
    "; onlinereg.dll's exports as callers link them: stdcall names at fixed ordinals.\n; Import library: dlltool -k -d onlinereg.def -l libonlinereg.dll.a\n;             or lib /def:onlinereg.def /machine:x86 /out:onlinereg.lib\nLIBRARY onlinereg.dll\nEXPORTS\n${exports}" @ONLY)
endfunction()
