# Botan 3, built here from Debian's source package for librnp alone: a
# minimized static library, position-independent, with only the modules
# librnp calls (and the CPU-specific variants of its ciphers and hashes, which
# a minimized build leaves out unless named). It ends up inside
# libvesk_openpgp.so.1, hidden there like librnp. Included by Librnp.cmake,
# which sets VESK_ENGINE_FLAGS (the tree's instrumentation) beforehand.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_botan_here ${CMAKE_CURRENT_LIST_DIR})
set(_botan_fetch ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh)
vesk_debian_source(${_botan_here}/SHA256SUMS botan3 "Botan 3" _botan_package)
string(REGEX REPLACE ".*/botan3_(.*)$" "\\1" VESK_BOTAN_DEBIAN_VERSION "${_botan_package}")
string(REGEX REPLACE "\\+.*$" "" VESK_BOTAN_VERSION "${VESK_BOTAN_DEBIAN_VERSION}")

# What librnp's configure requires or enables (its feature checks), and the
# algorithms its newer packet versions use. Legacy ciphers stay: old messages
# and keys still use them.
set(_botan_modules
  ffi bigint hex base64 pgp_s2k
  aes camellia des blowfish cast128 idea twofish sm4
  cbc cfb eax ocb gcm
  auto_rng hmac_drbg system_rng hmac
  # Secret data in locked memory, never swapped (patches/: a 64 KiB pool).
  locking_allocator
  crc24 md5 sha1 sha2_32 sha2_64 sha3 rmd160 sm3 raw_hash
  dl_group dl_algo ec_group legacy_ec_point pubkey
  x25519 x448 ed25519 ed448 dsa ecdh ecdsa elgamal rsa sm2
  eme_pkcs1 emsa_pkcs1 emsa_raw kdf rfc3394 sp800_56a hkdf argon2
  pcurves_secp192r1 pcurves_secp256k1 pcurves_secp256r1 pcurves_secp384r1 pcurves_secp521r1
  pcurves_brainpool256r1 pcurves_brainpool384r1 pcurves_brainpool512r1 pcurves_sm2p256v1
  # The fast paths, chosen at run time from the CPU's features.
  aes_ni aes_vperm ghash_cpu ghash_vperm sha1_sse2 sha1_x86 sha2_32_x86 sha2_32_bmi2
  sha2_64_bmi2 keccak_perm_bmi2 argon2_ssse3 argon2_avx2)
list(JOIN _botan_modules "," _botan_modules)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_botan_cc clang)
else()
  set(_botan_cc gcc)
endif()

set(_botan_prefix ${PROJECT_BINARY_DIR}/botan)
set(_botan_src ${_botan_prefix}/src/botan)
set(_botan_bin ${_botan_prefix}/src/botan-build)
set(_botan_root ${_botan_prefix}/install)
if(CMAKE_GENERATOR MATCHES "Make")
  set(_botan_make $(MAKE))
else()
  find_program(VESK_MAKE make REQUIRED)
  set(_botan_make ${VESK_MAKE})
endif()

# Botan's own makefile runs from its source folder; the objects go to the
# build folder.
ExternalProject_Add(botan
  PREFIX ${_botan_prefix}
  SOURCE_DIR ${_botan_src}
  BINARY_DIR ${_botan_src}
  DOWNLOAD_COMMAND ""
  PATCH_COMMAND ${CMAKE_COMMAND} -DSOURCE=${_botan_src} -DFETCH=${_botan_fetch} -DSUMS=${_botan_here}/SHA256SUMS
    -DPACKAGE=botan3 -DCACHE=${VESK_LIBRNP_CACHE} -DPATCH_DIR=${_botan_here}/patches -DPATCH_PROGRAM=${VESK_PATCH}
    -P ${_here}/Prepare.cmake
  CONFIGURE_COMMAND ${Python3_EXECUTABLE} ${_botan_src}/configure.py --minimized-build
    --enable-modules=${_botan_modules} --disable-shared-library --build-targets=static
    --without-documentation --no-install-python-module --without-compilation-database
    --cc=${_botan_cc} --cc-bin=${CMAKE_CXX_COMPILER} "--extra-cxxflags=-fPIC ${VESK_ENGINE_FLAGS}"
    --with-build-dir=${_botan_bin} --prefix=${_botan_root} --libdir=lib
  BUILD_COMMAND ${_botan_make} -f ${_botan_bin}/Makefile libs
  INSTALL_COMMAND ${_botan_make} -f ${_botan_bin}/Makefile install
  BUILD_BYPRODUCTS ${_botan_root}/lib/libbotan-3.a)
file(GLOB _botan_patches ${_botan_here}/patches/*.patch)
ExternalProject_Add_StepDependencies(botan patch ${_here}/Prepare.cmake ${_botan_here}/SHA256SUMS ${_botan_patches})
ExternalProject_Add_StepDependencies(botan configure ${_botan_here}/Botan.cmake)

add_library(vesk_botan STATIC IMPORTED GLOBAL)
set_target_properties(vesk_botan PROPERTIES IMPORTED_LOCATION ${_botan_root}/lib/libbotan-3.a)
add_dependencies(vesk_botan botan)
set(VESK_BOTAN_ROOT ${_botan_root})
