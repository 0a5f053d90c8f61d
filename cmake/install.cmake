# What `cmake --install` lays out (lib/ is CMAKE_INSTALL_LIBDIR, e.g.
# lib/x86_64-linux-gnu with the prefix /usr on Debian):
#   bin/                      the programs (AHUFF_PROGRAMS)
#   share/man/man1/           their manual pages (AHUFF_MAN_PAGES)
#   lib/                      libahuff.a, libahuff.so.<version> and its links
#   include/ahuff/            the public headers (AHUFF_PUBLIC_HEADERS)
#   lib/cmake/ahuff/          find_package(ahuff): ahuff::ahuff (shared) and
#                             ahuff::ahuff_static
#   lib/pkgconfig/ahuff.pc    pkg-config --cflags --libs ahuff
# Every path is relative to the prefix, so the tree may be moved as a whole
# (the .tar.gz is unpacked anywhere). The Debian packages are built from the
# same rules by debian/rules.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/contents.cmake)
include(CMakePackageConfigHelpers)

set(AHUFF_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ahuff)
set(AHUFF_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ${AHUFF_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${AHUFF_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Inside this build the static library is `ahuff`; outside, the plain name
# goes to the shared one, as with most system libraries.
set_target_properties(ahuff PROPERTIES EXPORT_NAME ahuff_static)
set_target_properties(ahuff_shared PROPERTIES EXPORT_NAME ahuff)
install(TARGETS ahuff ahuff_shared EXPORT ahuff-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${AHUFF_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ahuff)

install(EXPORT ahuff-targets NAMESPACE ahuff:: FILE ahuff-targets.cmake DESTINATION ${AHUFF_PACKAGE_DIR})
configure_package_config_file(cmake/ahuff-config.cmake.in ${PROJECT_BINARY_DIR}/ahuff-config.cmake
                              INSTALL_DESTINATION ${AHUFF_PACKAGE_DIR})
# The shared library's SOVERSION is the major version: both promise the
# same compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ahuff-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ahuff-config.cmake ${PROJECT_BINARY_DIR}/ahuff-config-version.cmake
        DESTINATION ${AHUFF_PACKAGE_DIR})

# pkg-config finds the prefix from where the .pc file lies (unless the
# folders were given as absolute paths).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(AHUFF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH AHUFF_PC_UP "/root/${AHUFF_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" AHUFF_PC_UP "${AHUFF_PC_UP}")  # no // in the paths it gives
  set(AHUFF_PC_PREFIX "\${pcfiledir}/${AHUFF_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(AHUFF_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(AHUFF_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/ahuff.pc.in ${PROJECT_BINARY_DIR}/ahuff.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ahuff.pc DESTINATION ${AHUFF_PKGCONFIG_DIR})

# `cpack` in the build folder makes a .tar.gz of the same files under one
# top folder, to unpack anywhere. Debian packages come from debian/ instead
# (dpkg-buildpackage), which splits them as Debian's libraries are split.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME ahuff)
set(CPACK_PACKAGE_VENDOR "ahuff")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
include(CPack)
