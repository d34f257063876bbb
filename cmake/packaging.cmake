# Debian packages from the install components (cpack -G DEB in the build
# folder), named in install.cmake. Library dependencies come from
# dpkg-shlibdeps; those on our own packages are written out, with the exact
# version. The split keeps the headless programs free of the toolkit:
#   libvesk-openpgp1  libvesk_openpgp (librnp inside) and libvesk_file;
#   libvesk1          the component and everything over FLTK, the engine;
#                     depends on libvesk-openpgp1;
#   libvesk-dev       development files and vesk-designer; depends on libvesk1;
#   vesk              vesk and vesk-sop; depends on libvesk-openpgp1 alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vesk developers <vesk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenPGP encryption component library")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_vesk_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Programs and libraries link ours, which are not installed while the
# packages are made: let dpkg-shlibdeps find them in the libraries' staging.
set(_staging ${PROJECT_BINARY_DIR}/packages/_CPack_Packages/Linux/DEB/vesk-${PROJECT_VERSION}-Linux)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${_staging}/openpgp${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
  ${_staging}/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

set(_openpgp ${VESK_PACKAGE_openpgp})
set(_runtime ${VESK_PACKAGE_runtime})

set(CPACK_DEBIAN_OPENPGP_PACKAGE_NAME ${_openpgp})
set(CPACK_COMPONENT_OPENPGP_DESCRIPTION "Vesk OpenPGP core library, with librnp built in
 libvesk_openpgp, the one library holding the librnp it embeds, and the base
 library libvesk_file (files, memory, the output writer). The command-line
 tools need nothing else of Vesk; neither needs a toolkit or X.")
set(CPACK_DEBIAN_OPENPGP_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${_openpgp} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Vesk libraries: the TVesk component, Utils and the OpenPGP engine
 The component, its framework and OS-services layers (over FLTK and X11),
 the utility library, the about box, the design-time package and the engine
 library (libpgplib). The OpenPGP work is done by libvesk_openpgp, in
 ${_openpgp}.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VESK_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Vesk development files and the designer
 Headers under include/vesk, development links, the CMake package (Vesk),
 pkg-config files (vesk-component, vesk-utils), examples and the reference;
 vesk-designer, which loads the design-time package as a designer would, to
 design forms with TVesk from the command line.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VESK_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_openpgp} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Vesk command-line tools
 vesk encrypts, signs, decrypts and verifies OpenPGP messages and manages
 keys; vesk-sop is the Stateless OpenPGP command line (sop) over the same
 OpenPGP core. Neither needs a toolkit or X.")
# libvesk-openpgp-dev: the OpenPGP C++ API's development files (the
# openpgp-dev component, openpgp/api/Api.cmake), over libvesk-openpgp1 alone.
list(APPEND CPACK_COMPONENTS_ALL openpgp-dev)
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_NAME libvesk-openpgp-dev)
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_DEPENDS "${_openpgp} (= ${PROJECT_VERSION})")
# Its own summary line (the first), not the project's.
set(CPACK_DEBIAN_OPENPGP-DEV_DESCRIPTION "Vesk OpenPGP C++ API, development files
Headers under include/vesk/openpgp, the development link to libvesk_openpgp,
the CMake package (find_package(VeskOpenPGP), target Vesk::OpenPGP), the
pkg-config file vesk-openpgp and examples: keys, a key store, encryption,
signing, decryption and verification from C++, with no toolkit or X.")
include(CPack)
