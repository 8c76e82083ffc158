# Finds libgcrypt through pkg-config and defines the imported target Libgcrypt::Libgcrypt.
# Where programs link statically (Windows, and Linux builds with GST_STATIC_RUNTIME), the target
# carries the static library and what it needs in turn; elsewhere the shared library.
include(FindPackageHandleStandardArgs)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PC_Libgcrypt QUIET libgcrypt)
endif()
find_package_handle_standard_args(Libgcrypt REQUIRED_VARS PC_Libgcrypt_FOUND
                                  VERSION_VAR PC_Libgcrypt_VERSION)
if(Libgcrypt_FOUND AND NOT TARGET Libgcrypt::Libgcrypt)
  add_library(Libgcrypt::Libgcrypt INTERFACE IMPORTED)
  if(WIN32)
    set_target_properties(Libgcrypt::Libgcrypt PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${PC_Libgcrypt_STATIC_INCLUDE_DIRS}"
      INTERFACE_LINK_DIRECTORIES "${PC_Libgcrypt_STATIC_LIBRARY_DIRS}"
      INTERFACE_LINK_LIBRARIES "${PC_Libgcrypt_STATIC_LIBRARIES}")
  else()
    # Where the build links programs statically (GST_STATIC_RUNTIME), the static archives by their
    # full names (given -l names, the linker would take the shared libraries).
    set(link_libraries "${PC_Libgcrypt_LINK_LIBRARIES}")
    if(GST_STATIC_RUNTIME)
      set(archives)
      foreach(lib IN LISTS PC_Libgcrypt_STATIC_LIBRARIES)
        find_library(Libgcrypt_${lib}_ARCHIVE NAMES lib${lib}.a
                     HINTS ${PC_Libgcrypt_STATIC_LIBRARY_DIRS} ${PC_Libgcrypt_LIBRARY_DIRS})
        if(NOT Libgcrypt_${lib}_ARCHIVE)
          set(archives)
          break()
        endif()
        list(APPEND archives ${Libgcrypt_${lib}_ARCHIVE})
      endforeach()
      if(archives)
        set(link_libraries "${archives}")
      endif()
    endif()
    set_target_properties(Libgcrypt::Libgcrypt PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${PC_Libgcrypt_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${link_libraries}")
  endif()
endif()
