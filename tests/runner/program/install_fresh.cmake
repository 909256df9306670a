# cmake -DBUILD=<build folder> -DPREFIX=<folder> -P install_fresh.cmake: `cmake --install` into an empty
# folder, so that the program runs from exactly what the install lays out.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed")
endif()
