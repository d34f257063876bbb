# The public C++ API (namespace vesk::pgp, headers under include/vesk/openpgp)
# over the core, built into libvesk_openpgp.so.1 beside the forwarders. Its
# classes and functions are all that leaves the library besides them
# (openpgp.map); the core beneath stays hidden, and so does librnp.
set(VESK_PGP_API_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(vesk_openpgp PRIVATE
  ${VESK_PGP_API_DIR}/src/Data.cpp
  ${VESK_PGP_API_DIR}/src/Key.cpp
  ${VESK_PGP_API_DIR}/src/KeyStore.cpp
  ${VESK_PGP_API_DIR}/src/Operations.cpp)
target_compile_definitions(vesk_openpgp PRIVATE VESK_PGP_VERSION="${PROJECT_VERSION}")
target_include_directories(vesk_openpgp
  PUBLIC $<BUILD_INTERFACE:${VESK_PGP_API_DIR}/include>
  PRIVATE ${PROJECT_SOURCE_DIR}/openpgp/core/include)
# The core archive by its file, not its target: the core names this library
# as its users' dependency, and a target link would make a cycle.
add_dependencies(vesk_openpgp vesk_openpgp_core)
target_link_libraries(vesk_openpgp PRIVATE $<TARGET_FILE:vesk_openpgp_core> vesk_file PkgConfig::JSONC
  OpenSSL::Crypto Threads::Threads)
set_property(TARGET vesk_openpgp APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:vesk_openpgp_core>)

# The development files (component openpgp-dev, package libvesk-openpgp-dev):
# the headers, the development link, a CMake package and a pkg-config file,
# and the examples. The library itself is in the openpgp component.
install(DIRECTORY ${VESK_PGP_API_DIR}/include/vesk/openpgp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk
        COMPONENT openpgp-dev)
install(TARGETS vesk_openpgp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT openpgp-dev NAMELINK_ONLY)
set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VeskOpenPGP)
file(RELATIVE_PATH VESK_PGP_CONFIG_TO_PREFIX /${_cmake_dir} /)
string(REGEX REPLACE "/$" "" VESK_PGP_CONFIG_TO_PREFIX "${VESK_PGP_CONFIG_TO_PREFIX}")
file(RELATIVE_PATH VESK_PGP_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VESK_PGP_PC_TO_PREFIX "${VESK_PGP_PC_TO_PREFIX}")
configure_file(${VESK_PGP_API_DIR}/cmake/VeskOpenPGPConfig.cmake.in ${PROJECT_BINARY_DIR}/VeskOpenPGPConfig.cmake @ONLY)
configure_file(${VESK_PGP_API_DIR}/cmake/vesk-openpgp.pc.in ${PROJECT_BINARY_DIR}/vesk-openpgp.pc @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeskOpenPGPConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VeskOpenPGPConfig.cmake ${PROJECT_BINARY_DIR}/VeskOpenPGPConfigVersion.cmake
        DESTINATION ${_cmake_dir} COMPONENT openpgp-dev)
install(FILES ${PROJECT_BINARY_DIR}/vesk-openpgp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT openpgp-dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/openpgp/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvesk-openpgp-dev/examples COMPONENT openpgp-dev)
