# find_package(PellixWrapper) for Windows hosts: the imported target PellixWrapper::PellixWrapper,
# bin/PellixWrapper.dll with the import library of the toolchain in use (PellixWrapper.lib for
# Microsoft's tools and clang-cl, libPellixWrapper.dll.a for MinGW; both name the same nine
# exports) and the folder of pellix/pellix_wrapper.h on its include path.
get_filename_component(_pellix_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET PellixWrapper::PellixWrapper)
  if(MSVC)
    set(_pellix_implib PellixWrapper.lib)
  else()
    set(_pellix_implib libPellixWrapper.dll.a)
  endif()
  add_library(PellixWrapper::PellixWrapper SHARED IMPORTED)
  set_target_properties(PellixWrapper::PellixWrapper PROPERTIES
    IMPORTED_LOCATION "${_pellix_prefix}/bin/PellixWrapper.dll"
    IMPORTED_IMPLIB "${_pellix_prefix}/lib/${_pellix_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_pellix_prefix}/include")
  unset(_pellix_implib)
endif()
unset(_pellix_prefix)
set(PellixWrapper_FOUND TRUE)
