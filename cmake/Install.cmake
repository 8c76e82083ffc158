# What `cmake --install` and the packages ship. Libraries, headers and the CMake package form the
# Development component; the program and its documents the Runtime component (the Windows zip
# holds only the latter).
include(CMakePackageConfigHelpers)
set(GST_PACKAGE_NAME GnssStationTools)
set(GST_CMAKE_DIR lib/cmake/${GST_PACKAGE_NAME})

# The library modules: every static library defined in these folders (but those marked
# GST_NOT_INSTALLED, test support) is installed as a namespaced target of the exported set, and
# every .h of the folder but the platform layer's internal ones under the project's own folder of
# include/, with the folder layout of the sources (include/gnss_station_tools/gnss/rtcm3.h); the
# targets name that folder, so a consumer includes "gnss/rtcm3.h" as the sources do.
set(GST_INCLUDE_DIR include/gnss_station_tools)
set(GST_LIBRARY_MODULES
  platform utils/core utils/fs utils/text utils/sync utils/log utils/task utils/logfile
  utils/registry basic value wrapper gis gnss plg/plgbase proj PrjConf)
foreach(dir IN LISTS GST_LIBRARY_MODULES)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(not_installed ${target} GST_NOT_INSTALLED)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR not_installed)
      continue()
    endif()
    # In the build every module finds headers from the repository root; installed, in their folder.
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${GST_INCLUDE_DIR}>)
    install(TARGETS ${target} EXPORT ${GST_PACKAGE_NAME}Targets
            ARCHIVE DESTINATION lib COMPONENT Development)
  endforeach()
  install(DIRECTORY ${dir}/ DESTINATION ${GST_INCLUDE_DIR}/${dir} COMPONENT Development
          FILES_MATCHING PATTERN "*.h" PATTERN "internal.h" EXCLUDE PATTERN "*_test.h" EXCLUDE
          PATTERN "test_process.h" EXCLUDE PATTERN "test_files.h" EXCLUDE
          PATTERN "*_test_hooks.h" EXCLUDE
          PATTERN "program_symbols.h" EXCLUDE)
endforeach()

install(EXPORT ${GST_PACKAGE_NAME}Targets NAMESPACE ${GST_PACKAGE_NAME}::
        DESTINATION ${GST_CMAKE_DIR} COMPONENT Development)
# Cross builds compile pugixml from source and ship it with the library; elsewhere the
# consumer finds the system's.
if(GST_PUGIXML_SOURCE_DIR)
  set(GST_BUNDLED_PUGIXML TRUE)
else()
  set(GST_BUNDLED_PUGIXML FALSE)
endif()
configure_package_config_file(cmake/${GST_PACKAGE_NAME}Config.cmake.in
                              ${GST_PACKAGE_NAME}Config.cmake INSTALL_DESTINATION ${GST_CMAKE_DIR})
# Before 1.0 a minor version may change the interfaces.
write_basic_package_version_file(${GST_PACKAGE_NAME}ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${GST_PACKAGE_NAME}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${GST_PACKAGE_NAME}ConfigVersion.cmake
              cmake/FindLibgcrypt.cmake
        DESTINATION ${GST_CMAKE_DIR} COMPONENT Development)

install(TARGETS extract rtcminfo RUNTIME DESTINATION bin COMPONENT Runtime)
if(WIN32)
  install(FILES README.md examples/log.xml DESTINATION share/doc/${PROJECT_NAME}
          COMPONENT Runtime)
else()
  # Debian's layout: each package's documents in a folder named after it, with its copyright file
  # and its changelog, and a gzipped manual page per program (gzip -n: the same bytes every build).
  set(GST_DEB_NAME gnss-station-tools)
  set(gzipped)
  foreach(source man/extract.1 man/rtcminfo.1 cmake/debian/changelog)
    get_filename_component(name ${source} NAME)
    if(name STREQUAL "changelog")
      set(name changelog)
    endif()
    set(target ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
    add_custom_command(OUTPUT ${target}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
                       COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${target}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND gzipped ${target})
  endforeach()
  add_custom_target(gzipped_documents ALL DEPENDS ${gzipped})
  # The copyright file in Debian's machine-readable format, whose Format line (the format's address)
  # is taken as the system's own packages give it; without one the file is plain text.
  set(GST_COPYRIGHT_FORMAT "")
  if(EXISTS /usr/share/doc/dpkg/copyright)
    file(STRINGS /usr/share/doc/dpkg/copyright format_line LIMIT_COUNT 1 REGEX "^Format: ")
    if(format_line)
      set(GST_COPYRIGHT_FORMAT "${format_line}\n")
    endif()
  endif()
  configure_file(cmake/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gz/extract.1.gz ${CMAKE_CURRENT_BINARY_DIR}/gz/rtcminfo.1.gz
          DESTINATION share/man/man1 COMPONENT Runtime)
  install(FILES README.md examples/log.xml ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/gz/changelog.gz
          DESTINATION share/doc/${GST_DEB_NAME} COMPONENT Runtime)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/gz/changelog.gz
          DESTINATION share/doc/${GST_DEB_NAME}-dev COMPONENT Development)
  install(FILES cmake/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME ${GST_DEB_NAME} COMPONENT Runtime)
endif()
