# Installs headers, libraries, the engine, the command and a CMake package
# configuration, so that users write find_package(Vesk) and link Vesk::vesk_component.
include(CMakePackageConfigHelpers)

set(_vesk_export_targets)
foreach(t vesk_win vesk_vcl vesk_utils vesk_component vesk_about)
  if(TARGET ${t})
    list(APPEND _vesk_export_targets ${t})
  endif()
endforeach()

foreach(dir contract platform/win platform/vcl utils component design)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk/${dir}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

if(_vesk_export_targets)
  install(TARGETS ${_vesk_export_targets} EXPORT VeskTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT VeskTargets NAMESPACE Vesk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk)
endif()

# The engine is loaded at run time by name, the design package by the designer.
foreach(t pgplib vesk_design)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Runtime)
  endif()
endforeach()
foreach(t vesk vesk-designer)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/VeskConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/VeskTargets.cmake")
check_required_components(Vesk)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/VeskConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeskConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeskConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeskConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VeskConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk)
