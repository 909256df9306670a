# What a Windows program of ours needs beside it to start, under wine as on Windows: the Qt DLLs, the
# mingw run time they link (libstdc++, libgcc and winpthread, shared, as Qt's own DLLs use them), and the
# plugins platforms/qwindows.dll, styles/qwindowsvistastyle.dll and tls/qschannelbackend.dll in their
# subfolders. Qt looks for plugins in the program's folder, so no qt.conf is needed.
#
# The target vesk_windows_runtime copies them all into bin/ at every build (only what changed), and the
# install step lays the same files out beside the installed programs (Qt6Test.dll only for tests).
if(NOT WIN32)
  return()
endif()

find_program(VESK_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
set(_qt ${VESK_QT_MINGW_PREFIX})
set(_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_found "${_found}" ABSOLUTE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    message(FATAL_ERROR "the mingw run time ${dll} was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
  list(APPEND _runtime_dlls ${_found})
endforeach()

# <source> <folder under bin> pairs.
set(_files
  ${_qt}/bin/Qt6Core.dll .
  ${_qt}/bin/Qt6Gui.dll .
  ${_qt}/bin/Qt6Widgets.dll .
  ${_qt}/bin/Qt6Network.dll .
  ${_qt}/bin/Qt6Test.dll .
  ${_qt}/plugins/platforms/qwindows.dll platforms
  ${_qt}/plugins/styles/qwindowsvistastyle.dll styles
  ${_qt}/plugins/tls/qschannelbackend.dll tls)
foreach(dll IN LISTS _runtime_dlls)
  list(APPEND _files ${dll} .)
endforeach()

set(_outputs)
list(LENGTH _files _count)
math(EXPR _last "${_count} - 1")
foreach(i RANGE 0 ${_last} 2)
  math(EXPR j "${i} + 1")
  list(GET _files ${i} source)
  list(GET _files ${j} folder)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}/${name})
  cmake_path(NORMAL_PATH output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND _outputs ${output})
  if(NOT name STREQUAL "Qt6Test.dll")
    install(FILES ${source} DESTINATION ${folder} COMPONENT runtime)
  endif()
endforeach()
add_custom_target(vesk_windows_runtime ALL DEPENDS ${_outputs})
