# Debian packages from the install components (cpack -G DEB in the build
# folder). Library dependencies come from dpkg-shlibdeps; those on our own
# runtime package are written out, with the exact version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vesk developers <vesk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenPGP encryption component library")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The tools link the runtime's libraries, which are not installed while the
# packages are made: let dpkg-shlibdeps find them in the runtime's staging.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/packages/_CPack_Packages/Linux/DEB/vesk-${PROJECT_VERSION}-Linux/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

set(_runtime libvesk${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Vesk libraries: the TVesk component, Utils and the OpenPGP engine
 The component, its framework and OS-services layers, the utility library,
 the about box, the design-time package, the engine library and the
 librnp it embeds (libvesk_openpgp).")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Vesk development files
 Headers under include/vesk, development links, the CMake package (Vesk),
 pkg-config files (vesk-component, vesk-utils), examples and the reference.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vesk)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Vesk command-line tools
 vesk encrypts, signs, decrypts and verifies OpenPGP messages and makes keys;
 vesk-designer loads the design-time package as a designer would; vesk-sop
 is the Stateless OpenPGP command line (sop) over the same OpenPGP core.")
include(CPack)
