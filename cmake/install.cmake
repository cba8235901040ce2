# What a program outside this tree builds against, as `cmake --install` and
# the packages put it in place: the library, include/onlinereg.h, a CMake
# package (onlinereg::onlinereg), on Linux onlinereg.pc, on Windows the
# import libraries and the definition file; the operator's tool; the notes.
# Every path inside is relative to the prefix, so an installed tree may be
# moved.

include(CMakePackageConfigHelpers)

# The header tells callers the version the packages carry.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/onlinereg.h)
foreach(part MAJOR MINOR PATCH)
  file(STRINGS include/onlinereg.h line REGEX "^#define ONLINEREG_VERSION_${part} ")
  string(REGEX REPLACE "^#define ONLINEREG_VERSION_${part} +([0-9]+).*" "\\1" header_${part} "${line}")
endforeach()
if(NOT "${header_MAJOR}.${header_MINOR}.${header_PATCH}" STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/onlinereg.h says version ${header_MAJOR}.${header_MINOR}.${header_PATCH}, "
    "the project ${PROJECT_VERSION}")
endif()

set(ONLINEREG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/onlinereg)

install(TARGETS onlinereg EXPORT onlinereg-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/onlinereg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT onlinereg-targets NAMESPACE onlinereg:: DESTINATION ${ONLINEREG_CMAKE_DIR})
configure_package_config_file(cmake/onlinereg-config.cmake.in ${CMAKE_BINARY_DIR}/generated/onlinereg-config.cmake
  INSTALL_DESTINATION ${ONLINEREG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/onlinereg-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/onlinereg-config.cmake
  ${CMAKE_BINARY_DIR}/generated/onlinereg-config-version.cmake DESTINATION ${ONLINEREG_CMAKE_DIR})

# The tool loads the library as any client does: beside it on Windows, and
# on Linux through its run path, from the prefix's library folder.
install(TARGETS onlinereg_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  install(FILES ${ONLINEREG_CALLERS_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(ONLINEREG_MSVC_IMPLIB)
    install(FILES ${ONLINEREG_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
else()
  file(RELATIVE_PATH tool_to_library /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(onlinereg_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_library}")

  file(RELATIVE_PATH ONLINEREG_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" ONLINEREG_PC_TO_PREFIX "${ONLINEREG_PC_TO_PREFIX}")
  configure_file(cmake/onlinereg.pc.in ${CMAKE_BINARY_DIR}/generated/onlinereg.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/onlinereg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Packages, made from the same rules by `cmake --build <build> --target
# package`: a .deb from the Linux build, a .zip from the Windows build.
set(CPACK_PACKAGE_NAME onlinereg)
set(CPACK_PACKAGE_VENDOR onlinereg)
set(CPACK_PACKAGE_CONTACT "onlinereg developers <onlinereg@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Shared table of the users online at a site's client PCs, with event queue, host-name map and registration log")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file and the ldconfig trigger, so the SONAME is known at once.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
include(CPack)
