# What `cmake --install` puts under the prefix: the versioned libraries, the public header,
# pellix-wrapper.pc, the CMake package (find_package(PellixWrapper) gives
# PellixWrapper::PellixWrapper) and pellix-host. Nothing installed refers to the build tree: the
# libraries find each other through $ORIGIN, pellix-host through $ORIGIN/../lib.
include(CMakePackageConfigHelpers)

set(PELLIX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PellixWrapper)

install(TARGETS PellixWrapper
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pellix/pellix_wrapper.h ${PROJECT_SOURCE_DIR}/include/pellix/pellix_log_format.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pellix)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET PellixMessage5 AND TARGET PellixControl)
  set_target_properties(PellixMessage5 PellixControl PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "")
  install(TARGETS PellixMessage5 PellixControl LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

if(TARGET pellix-host)
  install(TARGETS pellix-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/pellix-host/pellix-host.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# pkg-config: relative to the .pc file, so that the tree can be moved as a whole.
file(RELATIVE_PATH PELLIX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/pellix-wrapper.pc.in ${PROJECT_BINARY_DIR}/pellix-wrapper.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pellix-wrapper.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The package describes the one imported target by hand: an export set would also have to carry
# the broker libraries, whose build-tree include folders are not for hosts.
if(WIN32)
  set(PELLIX_IMPORTED_LOCATION "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:PellixWrapper>")
  set(PELLIX_IMPORTED_EXTRA "IMPORTED_IMPLIB \"\${_pellix_prefix}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:PellixWrapper>\"")
else()
  set(PELLIX_IMPORTED_LOCATION "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:PellixWrapper>")
  set(PELLIX_IMPORTED_EXTRA "IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:PellixWrapper>\"")
endif()
file(RELATIVE_PATH PELLIX_CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${PELLIX_CMAKE_PACKAGE_DIR} ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/PellixWrapperConfig.cmake.in
               ${PROJECT_BINARY_DIR}/PellixWrapperConfig.cmake.gen @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/PellixWrapperConfig.cmake
     INPUT ${PROJECT_BINARY_DIR}/PellixWrapperConfig.cmake.gen)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PellixWrapperConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PellixWrapperConfig.cmake
              ${PROJECT_BINARY_DIR}/PellixWrapperConfigVersion.cmake
        DESTINATION ${PELLIX_CMAKE_PACKAGE_DIR})
