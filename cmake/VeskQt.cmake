# Qt 6 and QCoro for the application, the development broker and their tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets Test HttpServer)
# Only QCoro's header-only Task is used, so its interface target is enough and no QCoro library is linked.
find_package(QCoro6 0.8 REQUIRED COMPONENTS Coro)
find_package(nlohmann_json 3.11 REQUIRED)
set(CMAKE_AUTOMOC ON)
qcoro_enable_coroutines()

# Applied to every Qt target of ours.
function(vesk_qt_defaults target)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_URL_CAST_FROM_STRING)
endfunction()

# The areas of the application library by layer, lowest first. An area uses only areas of lower layers;
# the areas of one layer do not use each other. "version" is the version text at the root of src/.
set(VESK_LAYERS "async version" "rfb native api" "system" "session update" "state" "ui")

function(vesk_layer_of area out)
  set(rank 0)
  foreach(layer IN LISTS VESK_LAYERS)
    string(REPLACE " " ";" members "${layer}")
    if(area IN_LIST members)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  message(FATAL_ERROR "'${area}' is not an area of the application library; add it to VESK_LAYERS")
endfunction()

# vesk_area(<name> [USES <area>...] [QT <module>...] [LIBS <target>...]), in src/<name>/CMakeLists.txt:
# the static library vesk_<name> from the folder's sources and its platform subfolders. Whatever links it
# may include "<name>/..." and nothing else of src/, so an include of an area that is not used fails to
# compile. It links Qt Core, QCoro's Task, the areas it uses, the Qt modules named (Widgets in ui only)
# and LIBS, all public, since an area's headers show them. vesk_app links every area.
function(vesk_area name)
  cmake_parse_arguments(A "" "" "USES;QT;LIBS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vesk_area(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  vesk_layer_of(${name} rank)
  foreach(used IN LISTS A_USES)
    vesk_layer_of(${used} used_rank)
    if(NOT used_rank LESS rank)
      message(FATAL_ERROR "the area ${name} may not use ${used}, which is not in a lower layer")
    endif()
  endforeach()
  if("Widgets" IN_LIST A_QT AND NOT name STREQUAL "ui")
    message(FATAL_ERROR "only the ui area links Qt Widgets, not ${name}")
  endif()

  set(target vesk_${name})
  vesk_glob_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${target} STATIC ${sources})
    vesk_qt_defaults(${target})
    set(scope PUBLIC)
  else()
    # Headers alone, as an area has before its first source file.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  vesk_include_root(${target} ${scope} ${name} ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM A_USES PREPEND vesk_)
  list(TRANSFORM A_QT PREPEND Qt6::)
  target_link_libraries(${target} ${scope} Qt6::Core QCoro6::Coro ${A_USES} ${A_QT} ${A_LIBS})
  target_link_libraries(vesk_app INTERFACE ${target})
endfunction()
