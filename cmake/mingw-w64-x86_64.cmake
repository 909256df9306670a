# Cross build for 64-bit Windows with the posix-thread mingw-w64 compiler; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VESK_WINE NAMES wine wine64 REQUIRED)
# Through cmake/wine-run, which hands CTest the program's end, not that of the wine helpers it starts.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${VESK_WINE})

# Qt for mingw is built once per machine by scripts/build-qt-mingw into a cache folder outside the
# checkout. The script names that folder at every configure, so the preset and the test command always
# agree on it; a folder given with -DVESK_QT_MINGW_PREFIX=... wins. While the cache is not complete the
# prefix stays empty, and the application's configure step says how to build it.
if(NOT VESK_QT_MINGW_PREFIX)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-mingw --print-prefix
    OUTPUT_VARIABLE VESK_QT_MINGW_PREFIX
    RESULT_VARIABLE _vesk_qt_complete
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _vesk_qt_complete EQUAL 0)
    set(VESK_QT_MINGW_MISSING "${VESK_QT_MINGW_PREFIX}")
    set(VESK_QT_MINGW_PREFIX "")
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_QT_MINGW_PREFIX)
if(VESK_QT_MINGW_PREFIX)
  # Qt's packages are looked up inside its own root; its moc, rcc and uic are the host's (Debian's
  # qt6-base-dev-tools, the same version).
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VESK_QT_MINGW_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${VESK_QT_MINGW_PREFIX}/lib/cmake)
  file(GLOB _vesk_host_qt_tools /usr/lib/*/cmake/Qt6CoreTools)
  if(_vesk_host_qt_tools)
    list(GET _vesk_host_qt_tools 0 _vesk_host_qt_tools)
    get_filename_component(_vesk_host_qt_cmake ${_vesk_host_qt_tools} DIRECTORY)
    set(QT_HOST_PATH /usr CACHE PATH "The host Qt whose tools the cross build runs")
    set(QT_HOST_PATH_CMAKE_DIR ${_vesk_host_qt_cmake} CACHE PATH "The host Qt's CMake packages")
  endif()
endif()
