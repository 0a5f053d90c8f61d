# What `cmake --install` lays out, and the packages CPack makes from it:
#   bin/                      bytecoder, widecoder, condcoder
#   share/man/man1/           their manual pages
#   lib/                      libahuff.a, libahuff.so.<version> and its links
#   include/ahuff/ahuff.hpp   the library's C++ header
#   include/ahuff/ahuff.h     its C interface
#   lib/cmake/ahuff/          find_package(ahuff): ahuff::ahuff (shared) and
#                             ahuff::ahuff_static
#   lib/pkgconfig/ahuff.pc    pkg-config --cflags --libs ahuff
# Every path is relative to the prefix, so the tree may be moved as a whole
# (the .tar.gz is unpacked anywhere).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(AHUFF_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ahuff)
set(AHUFF_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS bytecoder widecoder condcoder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/man/bytecoder.1 docs/man/widecoder.1 docs/man/condcoder.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Inside this build the static library is `ahuff`; outside, the plain name
# goes to the shared one, as with most system libraries.
set_target_properties(ahuff PROPERTIES EXPORT_NAME ahuff_static)
set_target_properties(ahuff_shared PROPERTIES EXPORT_NAME ahuff)
install(TARGETS ahuff ahuff_shared EXPORT ahuff-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ahuff/ahuff.hpp include/ahuff/ahuff.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ahuff)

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

# Packages: `cpack` in the build folder makes a .deb (installing under /usr)
# and a .tar.gz (the same files under one top folder).
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ahuff)
set(CPACK_PACKAGE_VENDOR "ahuff")
set(CPACK_PACKAGE_CONTACT "ahuff developers <ahuff@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Three compressors (bytecoder, widecoder, condcoder) with an adaptive Huffman
code whose streams carry no header: every non-empty file is a valid stream.
Also the C++ library they are built on, with its header, CMake package and
pkg-config file.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
