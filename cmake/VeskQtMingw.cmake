# Qt, QCoro and nlohmann/json for the Windows cross build. Qt is the project's own build for mingw
# (scripts/build-qt-mingw), found through the prefix the toolchain file asks that script for; QCoro and
# nlohmann/json are header only and come from Debian's headers, each through a folder that holds only
# them, so that no other Linux header reaches the Windows compile.
if(NOT VESK_QT_MINGW_PREFIX)
  message(FATAL_ERROR
    "Qt for mingw is not built yet (expected in ${VESK_QT_MINGW_MISSING}). Run scripts/build-qt-mingw once "
    "(about 20 minutes on 8 cores), or configure with -DVESK_BUILD_APP=OFF to build the native core alone.")
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets Test)

# QCoro's Task is all the application uses, and it is header only: no QCoro library exists on Windows.
if(NOT TARGET QCoro6::Coro)
  if(NOT EXISTS /usr/include/qcoro6/QCoro/QCoroTask)
    message(FATAL_ERROR "QCoro's headers are missing from /usr/include/qcoro6: run scripts/setup")
  endif()
  add_library(QCoro6::Coro INTERFACE IMPORTED)
  set_target_properties(QCoro6::Coro PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "/usr/include/qcoro6;/usr/include/qcoro6/qcoro"
    INTERFACE_LINK_LIBRARIES Qt6::Core)
endif()
# What qcoro_enable_coroutines() does for g++.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fcoroutines>)

if(NOT TARGET nlohmann_json::nlohmann_json)
  vesk_json_include_root(_json_root)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_json_root})
  set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_json_root})
endif()
