# Project-wide compiler settings and small helpers shared by every CMakeLists.txt.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endif()

if(VESK_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every direct subfolder of <dir> that has a CMakeLists.txt, in name order, so that a new area
# slots in without touching a shared list.
function(vesk_add_subdirectories dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    return()
  endif()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

function(vesk_add_existing_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Files that only one platform compiles live in these subfolders of an area.
if(WIN32)
  set(VESK_PLATFORM_DIRS win32)
else()
  set(VESK_PLATFORM_DIRS posix x11)
endif()

# vesk_glob_sources(<out> <dir>): the C++ sources and headers of one area folder and of its platform
# subfolders for this build. The glob is checked at every build, so a new file needs no list edit.
function(vesk_glob_sources out dir)
  set(patterns ${dir}/*.cpp ${dir}/*.h)
  foreach(pd IN LISTS VESK_PLATFORM_DIRS)
    list(APPEND patterns ${dir}/${pd}/*.cpp ${dir}/${pd}/*.h)
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${patterns})
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vesk_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <name> <path>): lets <target> (and, unless
# PRIVATE, whatever links it) write #include "<name>/..." for the files under the folder <path> (or
# #include "<name>" for the one file <path>), and nothing else of the tree around it. The root is a folder
# of the build tree holding one link <name> -> <path>.
function(vesk_include_root target scope name path)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${root}/${name})
  file(MAKE_DIRECTORY ${root})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(NOT current STREQUAL path)
      file(REMOVE ${link})
    endif()
  endif()
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${path} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# vesk_json_include_root(<out>): a folder of the build tree that holds only nlohmann/json's header tree,
# so that a cross build sees that header library and no other Linux header beside it.
function(vesk_json_include_root out)
  set(root ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${root}/nlohmann SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# With VESK_STRIP_INSTALL, the install step strips every program and DLL (or shared library) it has laid
# out by the time this rule runs, the run time and Qt DLLs copied beside the programs included: call it
# after every other install rule. `cmake --install --strip` would strip only the project's own targets.
function(vesk_strip_installed_binaries)
  if(NOT VESK_STRIP_INSTALL)
    return()
  endif()
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "VESK_STRIP_INSTALL is on, but no strip program was found (CMAKE_STRIP)")
  endif()
  install(CODE "
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      if(file MATCHES [[\\.(exe|dll|so(\\.[0-9]+)*)$]])
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${file}\" RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"cannot strip \${file}\")
        endif()
      endif()
    endforeach()")
endfunction()
