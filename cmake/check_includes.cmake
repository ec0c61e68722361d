# The `layers` test: every #include of a project header in app/, host/, config/ and base/, read
# against the layer table (layers.cmake). Fails, naming each line, when one runs up or sideways,
# or when a file lies in no layer.
#   cmake -DSOURCE_DIR=<the source folder> -P check_includes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Give the source folder: -DSOURCE_DIR=...")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")

set(faults)
set(checked 0)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp"
     "${SOURCE_DIR}/host/*.h" "${SOURCE_DIR}/host/*.cpp" "${SOURCE_DIR}/config/*.h" "${SOURCE_DIR}/config/*.cpp"
     "${SOURCE_DIR}/base/*.h" "${SOURCE_DIR}/base/*.cpp")
foreach(file IN LISTS files)
  kestro_layer_of(from "${file}")
  if(from STREQUAL "")
    list(APPEND faults "${file}: in no layer of the table")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
    # Only the project's own headers, named from the source folder as the code names them.
    if(NOT EXISTS "${SOURCE_DIR}/${header}")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    kestro_layer_of(to "${header}")
    if(to STREQUAL "")
      list(APPEND faults "${file}: includes ${header}, which is in no layer")
      continue()
    endif()
    kestro_layer_refusal(why "${from}" "${to}")
    if(NOT why STREQUAL "")
      list(APPEND faults "${file}: includes ${header}: ${why}")
    endif()
  endforeach()
endforeach()

list(LENGTH faults count)
if(count GREATER 0)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} includes break the layers:\n  ${text}")
endif()
message(STATUS "${checked} includes of the project's own headers, each down its layers")
