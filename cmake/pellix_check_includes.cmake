# cmake -DSOURCE_DIR=<tree> -P pellix_check_includes.cmake
#
# Each folder of src/, broker/, tools/, bench/ and tests/ may include, as "<folder>/...", only its
# own headers and those of the libraries that its CMake targets name directly (pellix_subsystem's
# dependencies, target_link_libraries). "pellix/..." is the public header of pellix_headers, which
# the programs outside src/ and broker/ may include as any host does. Every include path of the
# build reaches the whole tree, so without this check a dependency the build does not know about,
# or a cycle, would compile unnoticed. A library that reaches itself through what it links is
# reported as well. The unit tests (tests/unit/<subsystem>) are left out: tests/CMakeLists.txt
# makes their programs in a loop, one per folder.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "pellix_check_includes: needs -DSOURCE_DIR=<source tree>")
endif()

# --- the libraries: where each is defined and what it names
file(GLOB_RECURSE _cmake_files ${SOURCE_DIR}/src/CMakeLists.txt ${SOURCE_DIR}/broker/CMakeLists.txt
     ${SOURCE_DIR}/tools/CMakeLists.txt ${SOURCE_DIR}/bench/CMakeLists.txt ${SOURCE_DIR}/tests/CMakeLists.txt)
file(GLOB _helper_files ${SOURCE_DIR}/cmake/*.cmake)
set(_libraries "")
foreach(cmake_file IN LISTS _cmake_files _helper_files)
  file(READ ${cmake_file} _text)
  string(REGEX REPLACE "#[^\n]*" "" _text "${_text}")
  string(REGEX MATCHALL "(pellix_subsystem|add_library|add_executable|pellix_bench_host_program|pellix_fuzz_target|target_link_libraries)\\([^)]*\\)"
         _calls "${_text}")
  get_filename_component(_cmake_dir ${cmake_file} DIRECTORY)
  file(RELATIVE_PATH _cmake_dir ${SOURCE_DIR} ${_cmake_dir})
  foreach(call IN LISTS _calls)
    string(REGEX REPLACE "^([a-z_]+)\\((.*)\\)$" "\\1" _command "${call}")
    string(REGEX REPLACE "^([a-z_]+)\\((.*)\\)$" "\\2" _args "${call}")
    string(REGEX REPLACE "[ \t\r\n]+" ";" _args "${_args}")
    list(FILTER _args EXCLUDE REGEX "^$")
    list(POP_FRONT _args _name)
    if(_name MATCHES "\\$")
      continue()  # a function's own parameters
    endif()
    if(_command STREQUAL "target_link_libraries")
      list(FILTER _args EXCLUDE REGEX "^(PUBLIC|PRIVATE|INTERFACE)$")
      list(APPEND _deps_${_name} ${_args})
      continue()
    endif()
    if(_command STREQUAL "pellix_subsystem")
      list(APPEND _deps_${_name} ${_args})
    endif()
    # The folders whose sources the target compiles: that of its CMakeLists.txt (not for a
    # helper of cmake/), and those its sources are named in by their path from the top.
    set(_folders "")
    if(NOT _cmake_dir STREQUAL "cmake")
      set(_folders ${_cmake_dir})
    endif()
    string(REGEX MATCHALL "}/[^ \t\n]+/[^/ \t\n]+\\.cpp" _named "${call}")
    foreach(source IN LISTS _named)
      string(REGEX REPLACE "^}/(.*)/[^/]+$" "\\1" _named_folder "${source}")
      list(APPEND _folders ${_named_folder})
    endforeach()
    if(NOT _folders)
      continue()
    endif()
    list(REMOVE_DUPLICATES _folders)
    foreach(folder IN LISTS _folders)
      list(APPEND _libraries_of_${folder} ${_name})
    endforeach()
    list(GET _folders 0 _folder_of_${_name})
    list(APPEND _libraries ${_name})
  endforeach()
endforeach()

# The include prefixes a library's headers are reached by: its top folder under src/ or tests/,
# or the folders of an include/ folder.
function(_include_prefix library out)
  set(_prefix "")
  if(library STREQUAL "pellix_headers")
    set(_prefix pellix)
  elseif(DEFINED _folder_of_${library} AND _folder_of_${library} MATCHES "^(src|tests)/([^/]+)")
    set(_prefix ${CMAKE_MATCH_2})
  elseif(DEFINED _folder_of_${library} AND _folder_of_${library} MATCHES "(^|/)include$")
    file(GLOB _prefix LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/${_folder_of_${library}}
         ${SOURCE_DIR}/${_folder_of_${library}}/*)
  endif()
  set(${out} ${_prefix} PARENT_SCOPE)
endfunction()

# --- every source file against the libraries of the nearest folder that defines some
set(_failures "")
file(GLOB_RECURSE _sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/broker/*.h ${SOURCE_DIR}/broker/*.cpp ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.c
     ${SOURCE_DIR}/tests/*.cpp)
list(FILTER _sources EXCLUDE REGEX "^tests/unit/")
foreach(source IN LISTS _sources)
  get_filename_component(_folder ${source} DIRECTORY)
  while(NOT DEFINED _libraries_of_${_folder} AND _folder MATCHES "/")
    get_filename_component(_folder ${_folder} DIRECTORY)
  endwhile()
  if(NOT DEFINED _libraries_of_${_folder})
    list(APPEND _failures "${source}: no CMake library compiles this folder")
    continue()
  endif()
  set(_allowed "")
  if(NOT source MATCHES "^(src|broker)/")
    set(_allowed pellix)
  endif()
  foreach(library IN LISTS _libraries_of_${_folder})
    _include_prefix(${library} _own)
    list(APPEND _allowed ${_own})
    foreach(dep IN LISTS _deps_${library})
      _include_prefix(${dep} _prefix)
      list(APPEND _allowed ${_prefix})
    endforeach()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/${source} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" _prefix "${line}")
    if(NOT _prefix IN_LIST _allowed)
      list(JOIN _libraries_of_${_folder} ", " _names)
      string(STRIP "${line}" line)
      list(APPEND _failures "${source}: ${line}: not a header of ${_names} or of what ${_names} link")
    endif()
  endforeach()
endforeach()

# --- and no library reaches itself through what it names
list(REMOVE_DUPLICATES _libraries)
foreach(library IN LISTS _libraries)
  set(_reached ${_deps_${library}})
  set(_index 0)
  list(LENGTH _reached _length)
  while(_index LESS _length)
    list(GET _reached ${_index} _next)
    foreach(dep IN LISTS _deps_${_next})
      if(NOT dep IN_LIST _reached)
        list(APPEND _reached ${dep})
      endif()
    endforeach()
    math(EXPR _index "${_index} + 1")
    list(LENGTH _reached _length)
  endwhile()
  if(library IN_LIST _reached)
    list(APPEND _failures "${library} reaches itself through the libraries it links")
  endif()
endforeach()

if(_failures)
  list(JOIN _failures "\n  " _report)
  message(FATAL_ERROR "Includes or links that break the declared layering:\n  ${_report}")
endif()
list(LENGTH _sources _count)
message(STATUS "Includes follow the declared libraries in ${_count} files")
