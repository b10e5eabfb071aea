# Cross toolchain for Debian's mingw-w64 packages (64-bit Windows).
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=scripts/windows/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

# Debian ships each compiler in a win32- and a posix-threads flavour. The
# posix one is preferred: only it gives C++ std::thread/std::mutex with
# gcc 12, and -static pulls winpthread in, so no extra DLL is needed.
if(EXISTS /usr/bin/${MINGW_TRIPLET}-g++-posix)
  set(MINGW_FLAVOUR -posix)
else()
  set(MINGW_FLAVOUR "")
endif()

set(CMAKE_C_COMPILER   ${MINGW_TRIPLET}-gcc${MINGW_FLAVOUR})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++${MINGW_FLAVOUR})
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLET}-windres)

# The static Allegro from scripts/windows/build-allegro-windows.sh lives in a cache
# outside the sysroot. It is added as a second root, so find_library and
# find_path see it while the host's (Linux) Allegro stays invisible.
if(NOT ALLEGRO_MINGW_PREFIX)
  if(DEFINED ENV{ALLEGRO_MINGW_PREFIX})
    set(ALLEGRO_MINGW_PREFIX "$ENV{ALLEGRO_MINGW_PREFIX}")
  elseif(DEFINED ENV{FULMENO_CACHE})
    set(ALLEGRO_MINGW_PREFIX "$ENV{FULMENO_CACHE}/allegro-mingw-4.4.3.1")
  else()
    set(ALLEGRO_MINGW_PREFIX "$ENV{HOME}/.cache/fulmeno/allegro-mingw-4.4.3.1")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${ALLEGRO_MINGW_PREFIX})
# Build tools run on the host; headers and libraries come from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
