# CPack: a .tar.gz of the whole installation and .deb packages on Linux; a .zip of the program and
# its documents for Windows (from the cross build). File names carry the project's version.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "GNSS station tools developers")
set(CPACK_PACKAGE_CONTACT "GNSS station tools developers <gnss-station-tools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Prints a GNSS reference station's position from an RTCM 3 recording")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Linux programs keep their symbol table (.symtab): crash dumps name functions from it. Release
# builds carry no debugging information to strip.
if(WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Station operators get the program, the README and the example log.xml, nothing to build with.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Runtime)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # Unpacked, it makes one folder named like the zip.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # The .tar.gz holds everything; the .deb packages split the program from the library.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${GST_DEB_NAME})
  # Static programs (the package preset) depend on nothing; otherwise on the shared libraries'
  # packages as dpkg-shlibdeps finds them (the C library's: the rest is linked in).
  if(GST_STATIC_PROGRAMS)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  endif()
  # Debian's libextractor tools install a program of the same name.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS extract)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${GST_DEB_NAME}-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # What the CMake package finds with find_dependency.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libgcrypt20-dev, libpugixml-dev, pkg-config")
endif()
include(CPack)
cpack_add_component(Runtime DISPLAY_NAME "extract, rtcminfo"
                    DESCRIPTION "extract prints a GNSS reference station's position from an RTCM 3\nrecording. rtcminfo reports everything recordings and live streams say\nabout their stations, antennas and receivers.")
cpack_add_component(Development DISPLAY_NAME "Support library"
                    DESCRIPTION "Static libraries, headers and CMake package of the support library\nof the GNSS station tools.")
