# The headers users compile against, staged flat under include/vesk/ as they
# are installed, named as our code includes them. Each project include in them
# becomes <vesk/Name.h>; an include of a project header that is not in the
# list, or of X11 or FLTK, stops the configure, so nothing internal reaches a
# user's compile.
set(VESK_PUBLIC_HEADERS
  component/Vesk_Unit.h
  contract/PgpLib.h
  utils/Utils.h
  design/VeskAbout.h
  platform/vcl/Classes.h
  platform/vcl/Controls.h
  platform/vcl/DesignIntf.h
  platform/vcl/Forms.h
  platform/vcl/Graphics.h
  platform/vcl/Messages.h
  platform/vcl/SysUtils.h
  platform/win/WinTypes.h
  platform/win/WinUser.h)

# The source file of a header included as F/Name.h: folder F exports its
# headers from F/include/, so it lives at F/include/F/Name.h. Empty for a name
# that is not one of our headers.
function(vesk_header_file spelling out)
  get_filename_component(folder ${spelling} DIRECTORY)
  set(file ${PROJECT_SOURCE_DIR}/${folder}/include/${spelling})
  if(folder STREQUAL "" OR NOT EXISTS ${file})
    set(file "")
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()

set(VESK_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/public/include)
set(_stage ${VESK_PUBLIC_INCLUDE_DIR}/vesk)
file(MAKE_DIRECTORY ${_stage})

set(_names)
foreach(h IN LISTS VESK_PUBLIC_HEADERS)
  get_filename_component(n ${h} NAME)
  if(n IN_LIST _names)
    message(FATAL_ERROR "two public headers are named ${n}")
  endif()
  list(APPEND _names ${n})
endforeach()

set(_staged)
foreach(h IN LISTS VESK_PUBLIC_HEADERS)
  vesk_header_file(${h} src)
  if(NOT src)
    message(FATAL_ERROR "public header ${h} is not in its folder's include/")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(STRINGS ${src} lines)
  file(READ ${src} text)
  string(REGEX MATCHALL "#[ \t]*include[ \t]*[\"<][^\">]+[\">]" incs "${text}")
  foreach(inc IN LISTS incs)
    string(REGEX REPLACE "^#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]$" "\\1" path "${inc}")
    if(path MATCHES "^(X11|FL)/")
      message(FATAL_ERROR "${h} includes ${path}: public headers must not pull X11 or FLTK into users' builds")
    endif()
    vesk_header_file(${path} found)
    if(found)
      if(NOT path IN_LIST VESK_PUBLIC_HEADERS)
        message(FATAL_ERROR "${h} includes ${path}, which is not a public header")
      endif()
      get_filename_component(n ${path} NAME)
      string(REPLACE "${inc}" "#include <vesk/${n}>" text "${text}")
    endif()
  endforeach()
  get_filename_component(n ${h} NAME)
  file(CONFIGURE OUTPUT ${_stage}/${n} CONTENT "${text}" @ONLY)
  list(APPEND _staged ${_stage}/${n})
endforeach()

# The version header and its function, from the project version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/Version.h.in ${PROJECT_BINARY_DIR}/generated/vesk/Version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/Version.cpp.in ${PROJECT_BINARY_DIR}/generated/Version.cpp @ONLY)
list(APPEND _staged ${PROJECT_BINARY_DIR}/generated/vesk/Version.h)
set(VESK_STAGED_PUBLIC_HEADERS ${_staged})
