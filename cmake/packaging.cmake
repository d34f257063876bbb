# Debian packages from the install components (cpack -G DEB in the build
# folder), named in install.cmake. Library dependencies come from
# dpkg-shlibdeps; those on our own packages are written out, with the exact
# version. The split keeps the headless programs free of the toolkit:
#   libvesk-openpgp1  libvesk_openpgp (librnp inside) and libvesk_file;
#   libvesk1          the component's headless run time and the engine;
#                     depends on libvesk-openpgp1;
#   vesk-design       the design-time and GUI side (forms, X11 services,
#                     Utils, about box, design-time package, vesk-designer);
#                     depends on libvesk1;
#   libvesk-dev       development files; depends on libvesk1 and vesk-design;
#   vesk              vesk and vesk-sop; depends on libvesk-openpgp1 alone;
#   libvesk-openpgp-dev  the OpenPGP C++ API's development files; depends on
#                     libvesk-openpgp1 alone.
# Packages always install under /usr, where Debian puts them (the manual
# pages name files there); a build for another prefix is for cmake --install.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vesk developers <vesk@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages (cpack) install under /usr, whatever CMAKE_INSTALL_PREFIX (${CMAKE_INSTALL_PREFIX}) is")
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_vesk_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibs files for the library packages (CPack 3.25 reads only the global
# switch), and the ldconfig trigger Debian asks of packages with libraries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
foreach(c OPENPGP RUNTIME DESIGN)
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/package/debian/triggers)
endforeach()
# Installed programs and libraries are stripped, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# A package's own words are its component's description: its first line is
# the summary, the rest the long description.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vesk developers <vesk@localhost>")
# Programs and libraries link ours, which are not installed while the
# packages are made: let dpkg-shlibdeps find them in the libraries' staging.
set(_staging ${PROJECT_BINARY_DIR}/packages/_CPack_Packages/Linux/DEB/vesk-${PROJECT_VERSION}-Linux)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${_staging}/openpgp${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
  ${_staging}/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
  ${_staging}/design${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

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
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Vesk TVesk component run time, headless, with the OpenPGP engine
The TVesk encryption component (libvesk_component), the headless parts of
its framework and OS-services layers (libvesk_vclrt, libvesk_winrt) and the
engine library it loads (libpgplib). A program that uses only TVesk needs
nothing else: no toolkit and no X. The OpenPGP work is done by
libvesk_openpgp, in ${_openpgp}.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DESIGN_PACKAGE_NAME ${VESK_PACKAGE_design})
set(CPACK_DEBIAN_DESIGN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DESIGN_PACKAGE_DEPENDS "${_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DESIGN_DESCRIPTION "Vesk design time and GUI side: forms, about box, designer, Utils
The forms and controls of the framework layer (over FLTK), the X11 window,
message and message box services, the Utils library, the TVesk about box,
the design-time package (registration and the component editor) and
vesk-designer, which loads that package as a designer would, to design
forms with TVesk from the command line.")
set(CPACK_DEBIAN_DESIGN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VESK_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_runtime} (= ${PROJECT_VERSION}), ${VESK_PACKAGE_design} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Vesk development files for the TVesk component and Utils
Headers under include/vesk, development links, the CMake package (Vesk),
pkg-config files (vesk-component, vesk-utils), examples and the reference.
A program built with Vesk::vesk_component links only the headless run
time.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VESK_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_openpgp} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "OpenPGP command-line tools: vesk and vesk-sop
vesk encrypts, signs, decrypts and verifies OpenPGP messages and manages
keys; vesk-sop is the Stateless OpenPGP command line (sop) over the same
OpenPGP core. Neither needs a toolkit or X.")
# libvesk-openpgp-dev: the OpenPGP C++ API's development files (the
# openpgp-dev component, openpgp/api/Api.cmake), over libvesk-openpgp1 alone.
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_NAME ${VESK_PACKAGE_openpgp-dev})
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_OPENPGP-DEV_PACKAGE_DEPENDS "${_openpgp} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_OPENPGP-DEV_DESCRIPTION "Vesk OpenPGP C++ API, development files
Headers under include/vesk/openpgp, the development link to libvesk_openpgp,
the CMake package (find_package(VeskOpenPGP), target Vesk::OpenPGP), the
pkg-config file vesk-openpgp and examples: keys, a key store, encryption,
signing, decryption and verification from C++, with no toolkit or X.")
include(CPack)
