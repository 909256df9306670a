# GoogleTest for both builds. The Linux build uses Debian's libgtest; the Windows cross build compiles
# GoogleTest from the sources Debian ships in /usr/src/googletest with the mingw compiler.

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Each test program links the C++ run time its way: the core's statically (vesk_core_test_support),
  # the application's as Qt's DLLs do, from the DLLs beside them.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

# One test executable per area, registered with CTest as one test. Under the windows preset CTest runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (wine); one process per executable keeps that quick.
#   vesk_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV VAR=value ...])
function(vesk_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(WIN32)
    set_property(GLOBAL APPEND PROPERTY VESK_WINE_UNMANAGED_PROGRAMS ${name}${CMAKE_EXECUTABLE_SUFFIX})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_unmanaged)
  endif()
endfunction()

# Under wine, the windows of every test program made by vesk_add_gtest are left unmanaged: the test
# command's X display has no window manager, and wine waits two seconds for one each time it hides a
# managed window (the page tests took over two minutes under wine, most of it in those waits). Unmanaged,
# wine places, stacks and focuses them itself, as Windows does. The test wine_unmanaged says so for each
# program in the prefix's registry before the first of them runs; vesk_client.exe, which the runner's
# program test watches from the X side, stays managed. Called once, after every test exists.
function(vesk_wine_unmanaged_fixture)
  if(NOT WIN32)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY VESK_WINE_UNMANAGED_PROGRAMS)
  set(reg "Windows Registry Editor Version 5.00\n\n")
  foreach(program IN LISTS programs)
    string(APPEND reg "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\${program}\\X11 Driver]\n")
    string(APPEND reg "\"Managed\"=\"N\"\n\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/wine-unmanaged.reg CONTENT "${reg}")
  add_test(NAME wine_unmanaged COMMAND ${VESK_WINE} regedit /S ${CMAKE_BINARY_DIR}/wine-unmanaged.reg)
  set_tests_properties(wine_unmanaged PROPERTIES FIXTURES_SETUP wine_unmanaged)
endfunction()

# vesk_injects_input(<test>): the program injects real input, so it runs while no other such program does:
# under wine they all type into one desktop, where a key that one of them holds reaches the keys another
# types. The Linux ones, each on an Xvfb of its own, keep to the same rule, so that none comes to depend on
# running alone by chance. Under wine the other tests share that desktop too, and their windows can take
# the focus: there it runs alone.
function(vesk_injects_input name)
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK injected_input)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# vesk_windows_skips(<name> <reason>): in the Windows build, stands for a test program that only the
# Linux build has, so that the Windows run shows it as skipped, with its reason, instead of leaving it out.
function(vesk_windows_skips name reason)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped under wine: ${reason}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped under wine")
  endif()
endfunction()
