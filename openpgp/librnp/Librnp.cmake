# librnp, built here from Debian's source package with our patches: Release,
# static and position-independent, with the newer packet versions on, against
# our own static Botan 3 (openpgp/botan) and the system's json-c, bzip2 and
# zlib; its S-expression library comes from Debian's source package too and
# is built inside it. One build per build tree, made with the tree's compiler
# and sanitizer flags, so that every instrumented tree instruments librnp and
# Botan too.
include(ExternalProject)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
find_program(VESK_PATCH patch REQUIRED)

set(_here ${CMAKE_CURRENT_LIST_DIR})
set(VESK_LIBRNP_CACHE "" CACHE PATH
  "Where Debian's source packages of librnp and Botan are kept (default: ~/.cache/vesk); fetched there when missing")
set(_fetch ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh)
# The folder holding the checked files of Debian's source package PACKAGE
# pinned in SUMS, fetched into the cache when missing, in OUT; configuring
# stops when they cannot be had. `what` names it in that message.
function(vesk_debian_source sums package what out)
  execute_process(COMMAND bash ${_fetch} ${sums} ${package} ${VESK_LIBRNP_CACHE}
                  OUTPUT_VARIABLE folder RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Debian's ${what} source package could not be fetched (scripts/debian-source.sh)")
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()
vesk_debian_source(${_here}/SHA256SUMS rnp librnp _package)
string(REGEX REPLACE ".*/rnp_(.*)$" "\\1" VESK_LIBRNP_VERSION "${_package}")

# Listed here only for the patch step's dependencies; Prepare.cmake finds them itself.
file(GLOB _patches CONFIGURE_DEPENDS ${_here}/patches/*.patch)

set(_prefix ${PROJECT_BINARY_DIR}/librnp)
set(_src ${_prefix}/src/librnp)
set(_bin ${_prefix}/src/librnp-build)
# The tree's address, thread and fuzzer instrumentation, which must see all
# code; not UBSan, which stops at librnp's own memcpy(NULL, p, 0) calls that
# are not ours to patch.
set(_flags "")
get_directory_property(_opts DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
foreach(o ${_opts})
  if(o MATCHES "^-fsanitize=(.*)$")
    string(REPLACE "," ";" _kinds "${CMAKE_MATCH_1}")
    list(FILTER _kinds INCLUDE REGEX "^(address|thread|leak|fuzzer-no-link)$")
    if(_kinds)
      list(JOIN _kinds "," _kinds)
      string(APPEND _flags " -fsanitize=${_kinds}")
    endif()
  elseif(o STREQUAL "-fno-omit-frame-pointer")
    string(APPEND _flags " ${o}")
  endif()
endforeach()
if(_flags STREQUAL "")
  # Debian's hardening, where no sanitizer replaces it.
  set(_flags "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
endif()
string(STRIP "${_flags}" _flags)
set(VESK_ENGINE_FLAGS "${_flags}")
include(${_here}/../botan/Botan.cmake)

if(CMAKE_GENERATOR MATCHES "Make")
  # Through the calling make, so that its job slots are shared.
  set(_build $(MAKE) -C ${_bin} librnp)
else()
  set(_build ${CMAKE_COMMAND} --build ${_bin} --target librnp)
endif()

# The S-expression library goes where the release tarball leaves its place
# empty. git is kept away (GIT_EXECUTABLE): the sources sit inside our own
# repository, whose history is not theirs, so the versions come from their
# version.txt files. SOURCE_DATE_EPOCH: the date of librnp 0.18.1's release.
ExternalProject_Add(librnp
  PREFIX ${_prefix}
  SOURCE_DIR ${_src}
  BINARY_DIR ${_bin}
  DEPENDS botan
  DOWNLOAD_COMMAND ""
  PATCH_COMMAND ${CMAKE_COMMAND} -DSOURCE=${_src} -DFETCH=${_fetch} -DSUMS=${_here}/SHA256SUMS -DPACKAGE=rnp
    -DCACHE=${VESK_LIBRNP_CACHE} -DPATCH_DIR=${_here}/patches -DPATCH_PROGRAM=${VESK_PATCH} -P ${_here}/Prepare.cmake
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${_src}/src/libsexpp -DFETCH=${_fetch} -DSUMS=${_here}/SHA256SUMS
    -DPACKAGE=sexpp -DCACHE=${VESK_LIBRNP_CACHE} -DPATCH_PROGRAM=${VESK_PATCH} -P ${_here}/Prepare.cmake
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1763683200
    ${CMAKE_COMMAND} -S ${_src} -B ${_bin} -G ${CMAKE_GENERATOR}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCRYPTO_BACKEND=botan3 -DBOTAN_ROOT_DIR=${VESK_BOTAN_ROOT} -DENABLE_CRYPTO_REFRESH=ON -DENABLE_AEAD=ON
    -DENABLE_PQC=OFF -DSYSTEM_LIBSEXPP=OFF -DGIT_EXECUTABLE=/bin/false
    -DBUILD_TESTING=OFF -DENABLE_DOC=OFF -DENABLE_COVERAGE=OFF -DDOWNLOAD_GTEST=OFF
    "-DCMAKE_C_FLAGS=${_flags}" "-DCMAKE_CXX_FLAGS=${_flags} -DS2K_MINIMUM_TUNING_RATIO=4"
  BUILD_COMMAND ${_build}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_bin}/src/lib/librnp.a ${_bin}/src/libsexpp/libsexpp.a)
ExternalProject_Add_StepDependencies(librnp patch ${_here}/Prepare.cmake ${_here}/SHA256SUMS ${_patches})
ExternalProject_Add_StepDependencies(librnp configure ${_here}/Librnp.cmake)

# The names our code calls librnp by (openpgp/Rnp.h), with their forwarders,
# from librnp's headers as openpgp/librnp/RnpHeaders.h includes them.
get_filename_component(_include ${_here}/../include ABSOLUTE)
set(_gen ${PROJECT_BINARY_DIR}/openpgp/generated)
file(MAKE_DIRECTORY ${_src}/include ${_bin}/src/lib ${_gen})
add_custom_command(
  OUTPUT ${_gen}/RnpForwarders.cpp ${_gen}/vesk_rnp_names.h
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} "-DINCLUDES=${_src}/include\\;${_bin}/src/lib\\;${_include}"
    -DOUT=${_gen} -P ${_here}/Forwarders.cmake
  DEPENDS librnp ${_bin}/src/lib/librnp.a ${_here}/Forwarders.cmake ${_include}/openpgp/librnp/RnpHeaders.h
  COMMENT "Forwarders to librnp's functions")
add_custom_target(librnp_names DEPENDS ${_gen}/RnpForwarders.cpp ${_gen}/vesk_rnp_names.h)

add_library(vesk_librnp STATIC IMPORTED GLOBAL)
set_target_properties(vesk_librnp PROPERTIES
  IMPORTED_LOCATION ${_bin}/src/lib/librnp.a
  INTERFACE_INCLUDE_DIRECTORIES "${_src}/include;${_bin}/src/lib")
add_library(vesk_sexpp STATIC IMPORTED GLOBAL)
set_target_properties(vesk_sexpp PROPERTIES IMPORTED_LOCATION ${_bin}/src/libsexpp/libsexpp.a)
add_dependencies(vesk_sexpp librnp)
target_link_libraries(vesk_librnp INTERFACE vesk_sexpp vesk_botan PkgConfig::JSONC BZip2::BZip2 ZLIB::ZLIB)
add_dependencies(vesk_librnp librnp)
set(VESK_RNP_GENERATED ${_gen})

# librnp's headers alone, for code that calls it through our library.
add_library(vesk_librnp_headers INTERFACE)
target_include_directories(vesk_librnp_headers INTERFACE "${_src}/include;${_bin}/src/lib")
add_dependencies(vesk_librnp_headers librnp_names)

# The copyright file of each of our packages names librnp and Botan as embedded code.
set(VESK_COPYRIGHT_FILE ${PROJECT_BINARY_DIR}/openpgp/copyright CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${VESK_COPYRIGHT_FILE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${_src} -DVERSION=${VESK_LIBRNP_VERSION} -DBOTAN_SOURCE=${_botan_src}
    -DBOTAN_VERSION=${VESK_BOTAN_VERSION} -DOUT=${VESK_COPYRIGHT_FILE}
    -P ${_here}/Copyright.cmake
  DEPENDS librnp ${_bin}/src/lib/librnp.a ${_here}/Copyright.cmake
  COMMENT "Copyright file naming the embedded librnp")
add_custom_target(vesk_copyright ALL DEPENDS ${VESK_COPYRIGHT_FILE})
