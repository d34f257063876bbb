# Writes the machine-readable (DEP-5) copyright file of each Debian package:
# ours, and for the package holding libvesk_openpgp also the paragraphs of
# what it embeds, taken from the copyright text the librnp build writes
# (after its plain header), their Files under rnp/ (Botan's under botan/).
#   cmake -DLIBRNP=FILE -DOUT_DIR=DIR -DPACKAGES="a;b" -DEMBEDS=PKG -P Copyright.cmake
file(READ ${LIBRNP} text)
if(NOT text MATCHES "contains librnp ([^ ,\n]+)")
  message(FATAL_ERROR "${LIBRNP} does not say which librnp is embedded")
endif()
set(VERSION ${CMAKE_MATCH_1})
string(FIND "${text}" "\nFormat:" at)
if(at LESS 0)
  message(FATAL_ERROR "${LIBRNP} holds no machine-readable copyright of librnp")
endif()
string(SUBSTRING "${text}" ${at} -1 rnp)
# Drop librnp's header paragraph: the file has one, ours.
string(REGEX REPLACE "^\n+Format:[^\n]*\n([^\n]+\n)*\n" "" rnp "${rnp}")
string(REGEX REPLACE "(^|\n)Files: ([^\n]*)" "\\1Files: @FILES@\\2" rnp "${rnp}")
# Each pattern of a Files line under rnp/.
string(REGEX MATCHALL "Files: @FILES@[^\n]*" lines "${rnp}")
foreach(line IN LISTS lines)
  string(REPLACE "Files: @FILES@" "" patterns "${line}")
  string(REGEX REPLACE "([^ ]+)" "rnp/\\1" patterns "${patterns}")
  string(REPLACE "rnp/botan/" "botan/" patterns "${patterns}")
  string(REPLACE "${line}" "Files: ${patterns}" rnp "${rnp}")
endforeach()
string(STRIP "${rnp}" rnp)

set(header "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Vesk
Upstream-Contact: Vesk developers <vesk@localhost>

Files: *
Copyright: Vesk developers <vesk@localhost>
License: Vesk
")
set(licence "
License: Vesk
 The Vesk developers have not published a licence for Vesk's own code;
 until they do, ask them (vesk@localhost) before redistributing it.
")
foreach(p IN LISTS PACKAGES)
  if(p STREQUAL EMBEDS)
    set(body "${header}Comment: libvesk_openpgp.so.1 contains librnp ${VERSION} and Botan, built
 from Debian's source packages and linked in statically. librnp is
 distributed under the BSD 2-clause licence, with parts under the Apache
 2.0, BSD 3-clause and MIT licences, Botan under the BSD 2-clause licence;
 their paragraphs follow, with librnp's files under rnp/ and Botan's under
 botan/.

${rnp}
${licence}")
  else()
    set(body "${header}Comment: The OpenPGP work is done by libvesk_openpgp.so.1 (package ${EMBEDS}),
 which contains librnp ${VERSION} under the BSD 2-clause licence, with parts
 under the Apache 2.0, BSD 3-clause and MIT licences, and Botan under the
 BSD 2-clause licence; see that package's copyright.
${licence}")
  endif()
  file(MAKE_DIRECTORY ${OUT_DIR}/${p})
  file(WRITE ${OUT_DIR}/${p}/copyright.new "${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_DIR}/${p}/copyright.new ${OUT_DIR}/${p}/copyright)
  file(REMOVE ${OUT_DIR}/${p}/copyright.new)
endforeach()
