# Install layout, exports, the CMake and pkg-config packages and the Debian
# packages. One install component per package:
#   openpgp  libvesk_openpgp (librnp inside) and the base library libvesk_file,
#            all the headless programs need: no toolkit, no X;
#   runtime  the component's headless run time: the component, the headless
#            parts of its framework and OS-services layers, and the engine;
#            no toolkit, no X;
#   design   the design-time and GUI side: the forms and X11 layers, Utils,
#            the about box, the design-time package, and vesk-designer with
#            its manual page;
#   dev      headers, development links, CMake and pkg-config files,
#            examples and the reference;
#   tools    vesk and vesk-sop with their manual pages and vesk's completion;
#   openpgp-dev  the OpenPGP C++ API's headers, link, CMake and pkg-config
#            files and examples (openpgp/api/Api.cmake).
# The Debian package of each component. Library packages are named after
# their SONAME, as Debian names them: libvesk_openpgp.so.1 gives
# libvesk-openpgp1 (no '_' in package names).
set(VESK_PACKAGE_openpgp libvesk-openpgp${PROJECT_VERSION_MAJOR})
set(VESK_PACKAGE_runtime libvesk${PROJECT_VERSION_MAJOR})
set(VESK_PACKAGE_design vesk-design)
set(VESK_PACKAGE_dev libvesk-dev)
set(VESK_PACKAGE_tools vesk)
set(VESK_PACKAGE_openpgp-dev libvesk-openpgp-dev)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/PublicHeaders.cmake)

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_BINDIR must be relative to the prefix")
endif()
# Installed programs reach the library folder from theirs; libraries (and
# the loader looking for the engine) search their own folder.
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(VESK_PROGRAM_RPATH "$ORIGIN/${_bin_to_lib}")
string(REGEX REPLACE "/$" "" VESK_PROGRAM_RPATH "${VESK_PROGRAM_RPATH}")

set(_vesk_export_targets)
foreach(t vesk_file vesk_winrt vesk_win vesk_vclrt vesk_vcl vesk_utils vesk_component vesk_about)
  if(TARGET ${t})
    list(APPEND _vesk_export_targets ${t})
  endif()
endforeach()

# Only what users call leaves each library.
# The headless halves of the framework and OS-services layers export what
# their GUI halves do, from the same list.
foreach(t vesk_file vesk_winrt vesk_win vesk_vclrt vesk_vcl vesk_utils vesk_component vesk_about vesk_design)
  if(TARGET ${t})
    string(REGEX REPLACE "rt$" "" list ${t})
    set(map ${CMAKE_CURRENT_LIST_DIR}/exports/${list}.map)
    target_link_options(${t} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endforeach()
if(TARGET vesk_winrt)
  target_sources(vesk_winrt PRIVATE ${PROJECT_BINARY_DIR}/generated/Version.cpp)
  target_include_directories(vesk_winrt PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
endif()
foreach(t ${_vesk_export_targets})
  target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

# Run paths. CMake's own rewrite at install pads the build tree's run path
# with empty entries, which the loader reads as the working folder; so each
# installed target is linked with exactly its build-tree path (absolute
# folders only) and the installed copy gets its relative one afterwards.
set(_vesk_lib_dirs)
foreach(t vesk_file vesk_winrt vesk_win vesk_vclrt vesk_vcl vesk_utils vesk_component vesk_about vesk_openpgp)
  if(TARGET ${t})
    get_target_property(d ${t} BINARY_DIR)
    list(APPEND _vesk_lib_dirs ${d})
  endif()
endforeach()
# The component (package) each installed target of ours goes into.
function(vesk_component_of target out)
  if(target MATCHES "^(vesk_file|vesk_openpgp)$")
    set(${out} openpgp PARENT_SCOPE)
  elseif(target MATCHES "^(vesk_win|vesk_vcl|vesk_utils|vesk_about|vesk_design|vesk-designer)$")
    set(${out} design PARENT_SCOPE)
  elseif(target MATCHES "^(vesk|vesk-sop)$")
    set(${out} tools PARENT_SCOPE)
  else()
    set(${out} runtime PARENT_SCOPE)
  endif()
endfunction()
set(_vesk_components openpgp runtime design dev tools openpgp-dev)
foreach(c ${_vesk_components})
  set(_vesk_rpath_fixes_${c})
endforeach()
function(vesk_run_path target build_path installed_path)
  # The install rewrites the run path in place, which needs one at least as
  # long: under a build folder with a short name (/tmp/b) the last entry
  # gets trailing slashes (CMake drops a repeated entry).
  string(REPLACE ";" ":" _joined "${build_path}")
  string(LENGTH "${_joined}" _have)
  string(LENGTH "${installed_path}" _need)
  if(_have GREATER 0 AND _have LESS _need)
    math(EXPR _pad "${_need} - ${_have}")
    string(REPEAT "/" ${_pad} _slashes)
    list(POP_BACK build_path _last)
    list(APPEND build_path "${_last}${_slashes}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_path}")
  if(NOT build_path STREQUAL installed_path)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
      set(dest ${CMAKE_INSTALL_BINDIR})
    else()
      set(dest ${CMAKE_INSTALL_LIBDIR})
    endif()
    vesk_component_of(${target} component)
    set(_vesk_rpath_fixes_${component} "${_vesk_rpath_fixes_${component}}file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}/$<TARGET_FILE_NAME:${target}>\" NEW_RPATH \"${installed_path}\")\n"
      PARENT_SCOPE)
  endif()
endfunction()
# The loader in vesk_winrt opens the engine from its own folder: in the
# build tree that folder holds no engine, so tests choose theirs.
if(TARGET vesk_winrt)
  get_target_property(d vesk_file BINARY_DIR)
  vesk_run_path(vesk_winrt "$ORIGIN;${d}" "$ORIGIN")
  vesk_run_path(vesk_win "$ORIGIN;${d}" "$ORIGIN")
endif()
# The engine writes files through the output writer, vesk_file.
foreach(t vesk_vclrt vesk_vcl vesk_utils vesk_component vesk_about vesk_design pgplib)
  if(TARGET ${t})
    vesk_run_path(${t} "${_vesk_lib_dirs}" "$ORIGIN")
  endif()
endforeach()
# vesk is headless: it links the output writer (vesk_file) and the library
# holding librnp (vesk_openpgp), no toolkit and no engine.
if(TARGET vesk)
  get_target_property(d vesk_file BINARY_DIR)
  get_target_property(o vesk_openpgp BINARY_DIR)
  vesk_run_path(vesk "${d};${o}" "${VESK_PROGRAM_RPATH}")
endif()
if(TARGET vesk-designer)
  vesk_run_path(vesk-designer "${_vesk_lib_dirs}" "${VESK_PROGRAM_RPATH}")
endif()
# vesk-sop links the output writer (vesk_file) and the library holding
# librnp (vesk_openpgp), nothing else of ours.
if(TARGET vesk-sop)
  get_target_property(d vesk_file BINARY_DIR)
  get_target_property(o vesk_openpgp BINARY_DIR)
  vesk_run_path(vesk-sop "${d};${o}" "${VESK_PROGRAM_RPATH}")
endif()

install(FILES ${VESK_STAGED_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk COMPONENT dev)

if(_vesk_export_targets)
  foreach(t ${_vesk_export_targets})
    vesk_component_of(${t} _comp)
    install(TARGETS ${t} EXPORT VeskTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_comp} NAMELINK_COMPONENT dev
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_comp})
  endforeach()
  install(EXPORT VeskTargets NAMESPACE Vesk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk COMPONENT dev)
endif()

# The engine is loaded at run time by its SONAME, the design package by the
# designer by path, and the library holding librnp is linked by our own
# libraries alone: none has a development link.
# It holds the public API, which writes files through vesk_file.
if(TARGET vesk_openpgp)
  get_target_property(d vesk_file BINARY_DIR)
  vesk_run_path(vesk_openpgp "${d}" "$ORIGIN")
endif()
foreach(t pgplib vesk_design vesk_openpgp)
  if(TARGET ${t})
    vesk_component_of(${t} _comp)
    install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_comp} NAMELINK_SKIP)
  endif()
endforeach()
foreach(t vesk vesk-designer vesk-sop)
  if(TARGET ${t})
    vesk_component_of(${t} _comp)
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_comp})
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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk COMPONENT dev)

# pkg-config files, relocatable: the prefix is found from the file's folder.
file(RELATIVE_PATH VESK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VESK_PC_TO_PREFIX "${VESK_PC_TO_PREFIX}")
foreach(pc IN ITEMS component utils)
  if(pc STREQUAL "component")
    set(VESK_PC_NAME vesk-component)
    set(VESK_PC_DESCRIPTION "TVesk, the OpenPGP encryption component")
    set(VESK_PC_LIBS "-lvesk_component -lvesk_vclrt -lvesk_winrt")
  else()
    set(VESK_PC_NAME vesk-utils)
    set(VESK_PC_DESCRIPTION "Utils: string, date, process, window and checksum helpers")
    set(VESK_PC_LIBS "-lvesk_utils -lvesk_win -lvesk_winrt")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/vesk.pc.in ${PROJECT_BINARY_DIR}/${VESK_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${VESK_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# examples/openpgp goes with the OpenPGP API's own development package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev
        PATTERN openpgp EXCLUDE)
# Each Debian package's changelog, compressed as Debian keeps it.
find_program(VESK_GZIP gzip REQUIRED)
set(_vesk_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${_vesk_changelog}
  COMMAND ${VESK_GZIP} -9nc ${PROJECT_SOURCE_DIR}/package/debian/changelog > ${_vesk_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/package/debian/changelog VERBATIM)
add_custom_target(vesk_changelog ALL DEPENDS ${_vesk_changelog})
# What /usr/share/doc/PACKAGE holds in each Debian package: the changelog,
# and its machine-readable copyright file, which for the package holding
# libvesk_openpgp carries librnp's paragraphs and for the others names it;
# and the lintian overrides of package/lintian/PACKAGE, each with its reason.
set(_vesk_packages)
foreach(c ${_vesk_components})
  list(APPEND _vesk_packages ${VESK_PACKAGE_${c}})
endforeach()
set(_vesk_copyrights)
foreach(p ${_vesk_packages})
  list(APPEND _vesk_copyrights ${PROJECT_BINARY_DIR}/copyright/${p}/copyright)
endforeach()
if(VESK_COPYRIGHT_FILE)
  add_custom_command(OUTPUT ${_vesk_copyrights}
    COMMAND ${CMAKE_COMMAND} -DLIBRNP=${VESK_COPYRIGHT_FILE} -DOUT_DIR=${PROJECT_BINARY_DIR}/copyright
      "-DPACKAGES=${_vesk_packages}" -DEMBEDS=${VESK_PACKAGE_openpgp} -P ${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake
    DEPENDS ${VESK_COPYRIGHT_FILE} ${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake VERBATIM)
  add_custom_target(vesk_package_copyrights ALL DEPENDS ${_vesk_copyrights})
  add_dependencies(vesk_package_copyrights vesk_copyright)
endif()
foreach(c ${_vesk_components})
  set(p ${VESK_PACKAGE_${c}})
  install(FILES ${_vesk_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${p} COMPONENT ${c})
  if(VESK_COPYRIGHT_FILE)
    install(FILES ${PROJECT_BINARY_DIR}/copyright/${p}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${p}
            COMPONENT ${c})
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/package/lintian/${p})
    install(FILES ${PROJECT_SOURCE_DIR}/package/lintian/${p} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${c})
  endif()
endforeach()
# Completion of vesk's commands, options and files in bash.
install(FILES ${PROJECT_SOURCE_DIR}/package/bash-completion/vesk
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
# After every target is in place, so that the files exist to be rewritten.
foreach(c ${_vesk_components})
  if(_vesk_rpath_fixes_${c})
    install(CODE "${_vesk_rpath_fixes_${c}}" COMPONENT ${c})
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
