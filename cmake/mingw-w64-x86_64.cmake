# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, for std::thread).
# Programs link statically, so they run from any folder; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GST_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GST_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${GST_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Debug information in DWARF 4, the newest version Wine's symbol reader knows (stack traces).
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
