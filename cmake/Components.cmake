# add_components(a b c): add_subdirectory for each listed folder that exists.
macro(add_components)
  foreach(_c ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endmacro()
