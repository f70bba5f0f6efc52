# Windows only: the wrapper's side of the broker libraries, which are built with Microsoft's
# compiler and follow its C++ ABI.
#
# - The bridge (src/broker_client/win32/msvc_bridge.cpp) is compiled by clang in MSVC mode, its
#   SafeSEH table removed (GNU ld cannot place it), and linked into the MinGW-built code.
# - Stand-in broker DLLs are built the same way with lld-link (tests/windows/msvc_standin): the
#   pair the tests run against, and two that disagree with the bridge on purpose.
# - The wrapper imports nothing from the broker DLLs: the bridge loads them at connect and looks
#   every function up by its decorated name. Import libraries are made only for the test host,
#   which scripts the stand-ins through their C control interface.

find_program(PELLIX_MSVC_CLANG NAMES clang-14 clang REQUIRED)
find_program(PELLIX_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(PELLIX_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(PELLIX_LLVM_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
find_program(PELLIX_LLVM_UNDNAME NAMES llvm-undname-14 llvm-undname REQUIRED)
find_program(PELLIX_LLVM_NM NAMES llvm-nm-14 llvm-nm REQUIRED)
find_program(PELLIX_MINGW_OBJCOPY NAMES i686-w64-mingw32-objcopy objcopy REQUIRED)
find_library(PELLIX_MINGW_MSVCRT NAMES msvcrt REQUIRED)
find_library(PELLIX_MINGW_KERNEL32 NAMES kernel32 REQUIRED)

set(PELLIX_MSVC_FLAGS --target=i686-pc-windows-msvc -fms-compatibility-version=19.29 -std=c++20 -O2
    -nostdinc++ -nostdlibinc -fno-exceptions -fno-rtti -fno-stack-protector -fno-addrsig
    -Wall -Wextra -Werror)
set(_msvc_dir ${PROJECT_BINARY_DIR}/msvc)

# pellix_msvc_object(<out-var> <source> <object-name> [DEFINES d...] [INCLUDES dir...])
function(pellix_msvc_object out source name)
  cmake_parse_arguments(ARG "" "" "DEFINES;INCLUDES" ${ARGN})
  set(_obj ${_msvc_dir}/${name}.obj)
  set(_flags ${PELLIX_MSVC_FLAGS})
  foreach(d IN LISTS ARG_DEFINES)
    list(APPEND _flags -D${d})
  endforeach()
  foreach(i IN LISTS ARG_INCLUDES)
    list(APPEND _flags -I${i})
  endforeach()
  add_custom_command(OUTPUT ${_obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_msvc_dir}
    COMMAND ${PELLIX_MSVC_CLANG} ${_flags} -MD -MF ${_obj}.d -c ${source} -o ${_obj}
    DEPENDS ${source}
    DEPFILE ${_obj}.d
    COMMENT "Compiling ${name} for the Microsoft C++ ABI"
    VERBATIM)
  set(${out} ${_obj} PARENT_SCOPE)
endfunction()

# pellix_msvc_dll(<out-var> <dll-path> <object...>)
function(pellix_msvc_dll out dll)
  get_filename_component(_dir ${dll} DIRECTORY)
  get_filename_component(_folder ${_dir} NAME)
  get_filename_component(_name ${dll} NAME_WE)
  # The linker's own import library stays out of the DLL's folder.
  set(_implib ${_msvc_dir}/${_folder}-${_name}.lib)
  add_custom_command(OUTPUT ${dll}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${PELLIX_LLD_LINK} /nologo /dll /machine:x86 /nodefaultlib /entry:StandinEntry
            /safeseh:no /opt:noicf /implib:${_implib} /out:${dll} ${ARGN} ${PELLIX_MINGW_MSVCRT} ${PELLIX_MINGW_KERNEL32}
    DEPENDS ${ARGN}
    COMMENT "Linking ${dll} the Microsoft way"
    VERBATIM)
  set(${out} ${dll} PARENT_SCOPE)
endfunction()

# --- the stand-in broker DLLs: the pair of the tests (standin/) and variants, one change each
# (standin_classes.h says what each define changes). Each variant has a folder standin-<tag>.
set(_standin_src ${PROJECT_SOURCE_DIR}/tests/windows/msvc_standin)
set(PELLIX_MSVC_STANDIN_DIR ${PROJECT_BINARY_DIR}/standin)
set(PELLIX_MSVC_STANDIN_SWAPPED_DIR ${PROJECT_BINARY_DIR}/standin-swapped)
# tag|defines (comma-separated)
set(PELLIX_MSVC_STANDIN_VARIANTS
  "swapped|PELLIX_STANDIN_SWAPPED"
  "endpoint8|PELLIX_STANDIN_NARROW"
  "endpoint16|PELLIX_STANDIN_ENDPOINT_WORDS=1"
  "endpoint24|PELLIX_STANDIN_ENDPOINT_WORDS=3"
  "message640|PELLIX_STANDIN_INLINE_BYTES=600"
  "message5k|PELLIX_STANDIN_INLINE_BYTES=5000"
  "type-array|PELLIX_STANDIN_TYPE_ARRAY"
  "listener-destructor|PELLIX_STANDIN_LISTENER_DESTRUCTOR"
  "other-forms|PELLIX_STANDIN_OTHER_FORMS"
  "missing-function|PELLIX_STANDIN_MISSING"
  "class-enums|PELLIX_STANDIN_CLASS_ENUMS"
  "endpoint-virtual|PELLIX_STANDIN_VIRTUAL_ENDPOINT"
  "hidden|PELLIX_STANDIN_HIDDEN"
  "swapped-hidden|PELLIX_STANDIN_SWAPPED,PELLIX_STANDIN_HIDDEN")
set(_standin_dlls "")
foreach(variant "|" ${PELLIX_MSVC_STANDIN_VARIANTS})
  string(REPLACE "|" ";" variant "${variant}")
  list(GET variant 0 _name)
  list(LENGTH variant _parts)
  set(_defines "")
  if(_parts GREATER 1)
    list(GET variant 1 _defines)
    string(REPLACE "," ";" _defines "${_defines}")
  endif()
  if(_name STREQUAL "")
    set(_dir ${PELLIX_MSVC_STANDIN_DIR})
    set(_tag "")
  else()
    set(_tag "-${_name}")
    set(_dir ${PROJECT_BINARY_DIR}/standin${_tag})
  endif()
  pellix_msvc_object(_m5 ${_standin_src}/pellix_message5_standin.cpp standin-message5${_tag}
                     DEFINES PELLIX_STANDIN_MESSAGE5 ${_defines})
  pellix_msvc_object(_ctl ${_standin_src}/pellix_control_standin.cpp standin-control${_tag}
                     DEFINES PELLIX_STANDIN_CONTROL ${_defines})
  pellix_msvc_dll(_m5_dll ${_dir}/PellixMessage5.dll ${_m5})
  pellix_msvc_dll(_ctl_dll ${_dir}/PellixControl.dll ${_ctl})
  list(APPEND _standin_dlls ${_m5_dll} ${_ctl_dll})
endforeach()
add_custom_target(pellix_msvc_standins ALL DEPENDS ${_standin_dlls})

# --- import libraries of the stand-ins, from their export tables, for the test host
set(_broker_dir ${PELLIX_MSVC_STANDIN_DIR})
set(_import_dir ${PROJECT_BINARY_DIR}/broker-import)
set(PELLIX_BROKER_IMPORT_LIBS "")
foreach(name PellixMessage5 PellixControl)
  set(_dll ${_broker_dir}/${name}.dll)
  set(_def ${_import_dir}/${name}.def)
  set(_lib ${_import_dir}/lib${name}.a)
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_import_dir}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PELLIX_LLVM_OBJDUMP} -DDLL=${_dll} -DDEF=${_def}
            -P ${PROJECT_SOURCE_DIR}/cmake/pellix_def_from_dll.cmake
    COMMAND ${PELLIX_LLVM_DLLTOOL} -m i386 -d ${_def} -l ${_lib}
    DEPENDS ${_dll} ${PROJECT_SOURCE_DIR}/cmake/pellix_def_from_dll.cmake
    COMMENT "Import library for ${name}.dll from its export table"
    VERBATIM)
  list(APPEND PELLIX_BROKER_IMPORT_LIBS ${_lib})
endforeach()

# --- the bridge, ready for GNU ld
set(_bridge_src ${PROJECT_SOURCE_DIR}/src/broker_client/win32/msvc_bridge.cpp)
pellix_msvc_object(_bridge_obj ${_bridge_src} msvc_bridge)
set(PELLIX_MSVC_BRIDGE_OBJECT ${_msvc_dir}/msvc_bridge-gnu.obj)
add_custom_command(OUTPUT ${PELLIX_MSVC_BRIDGE_OBJECT}
  COMMAND ${PELLIX_MINGW_OBJCOPY} --remove-section=.sxdata ${_bridge_obj} ${PELLIX_MSVC_BRIDGE_OBJECT}
  DEPENDS ${_bridge_obj}
  COMMENT "Removing the bridge's SafeSEH table"
  VERBATIM)
add_custom_target(pellix_msvc_bridge_parts DEPENDS ${PELLIX_MSVC_BRIDGE_OBJECT})
add_custom_target(pellix_msvc_standin_imports DEPENDS ${PELLIX_BROKER_IMPORT_LIBS})

# The BrokerClient of the Windows build: MinGW-built code over the bridge's C interface. Whatever
# links it gets the bridge's object.
add_library(pellix_broker_bridge OBJECT
  ${PROJECT_SOURCE_DIR}/src/broker_client/win32/bridge_broker_client.cpp
  ${PROJECT_SOURCE_DIR}/src/broker_client/win32/make_bridge_broker_client.cpp)
target_link_libraries(pellix_broker_bridge PUBLIC pellix_broker_client pellix_host_log pellix_util
  ${PELLIX_MSVC_BRIDGE_OBJECT})
add_dependencies(pellix_broker_bridge pellix_msvc_bridge_parts)
