# Finds libgcrypt through pkg-config and defines the imported target Libgcrypt::Libgcrypt.
# Where programs link statically (Windows), the target carries the static library and what it
# needs in turn; elsewhere the shared library.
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
    set_target_properties(Libgcrypt::Libgcrypt PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${PC_Libgcrypt_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${PC_Libgcrypt_LINK_LIBRARIES}")
  endif()
endif()
