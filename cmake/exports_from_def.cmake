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
