# Unpacks one of Debian's source packages (PACKAGE, pinned in SUMS) into
# SOURCE, fresh each time, and applies Debian's patch series where the pinned
# files include Debian's tarball, then ours (PATCH_DIR/*.patch, in name order,
# when PATCH_DIR is given). The package comes from scripts/debian-source.sh
# (FETCH), which checks its sums again.
#   cmake -DSOURCE=... -DFETCH=... -DSUMS=... -DPACKAGE=... -DCACHE=... [-DPATCH_DIR=...] -DPATCH_PROGRAM=...
#         -P Prepare.cmake
execute_process(COMMAND bash ${FETCH} ${SUMS} ${PACKAGE} ${CACHE} OUTPUT_VARIABLE package RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Debian's ${PACKAGE} source package is missing or not a pinned one")
endif()
file(GLOB orig ${package}/*.orig.tar.*)
file(GLOB debian ${package}/*.debian.tar.*)

# Emptied, not removed: the step runs inside it.
file(GLOB old LIST_DIRECTORIES true ${SOURCE}/* ${SOURCE}/.[!.]*)
if(old)
  file(REMOVE_RECURSE ${old})
endif()
get_filename_component(parent ${SOURCE} DIRECTORY)
get_filename_component(name ${SOURCE} NAME)
set(unpack ${parent}/${name}.unpack)
file(REMOVE_RECURSE ${unpack})
file(ARCHIVE_EXTRACT INPUT ${orig} DESTINATION ${unpack})
file(GLOB top LIST_DIRECTORIES true ${unpack}/*)
file(GLOB parts LIST_DIRECTORIES true ${top}/* ${top}/.[!.]*)
file(MAKE_DIRECTORY ${SOURCE})
foreach(p ${parts})
  get_filename_component(n ${p} NAME)
  file(RENAME ${p} ${SOURCE}/${n})
endforeach()
file(REMOVE_RECURSE ${unpack})

set(series)
if(debian)
  file(ARCHIVE_EXTRACT INPUT ${debian} DESTINATION ${SOURCE})
  if(EXISTS ${SOURCE}/debian/patches/series)
    file(STRINGS ${SOURCE}/debian/patches/series names REGEX "^[^#]")
    foreach(n ${names})
      string(STRIP "${n}" n)
      list(APPEND series ${SOURCE}/debian/patches/${n})
    endforeach()
  endif()
endif()
set(ours)
if(PATCH_DIR)
  file(GLOB ours ${PATCH_DIR}/*.patch)
  list(SORT ours)
  if(NOT ours)
    message(FATAL_ERROR "no patches in ${PATCH_DIR}")
  endif()
endif()
foreach(p ${series} ${ours})
  execute_process(COMMAND ${PATCH_PROGRAM} -p1 --batch --forward --quiet -i ${p}
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${p} does not apply")
  endif()
  message(STATUS "applied ${p}")
endforeach()
