# Writes the copyright text of what libvesk_openpgp embeds, for the copyright
# files of our Debian packages (cmake/Copyright.cmake): a plain summary, then
# machine-readable paragraphs for librnp, its S-expression library (under
# src/libsexpp/) and Botan (under botan/), each with the licence terms its
# own source gives, quoted whole.
#   cmake -DSOURCE=... -DVERSION=... -DBOTAN_SOURCE=... -DBOTAN_VERSION=... -DOUT=... -P Copyright.cmake

# A file's text as the continuation lines of a field: indented, with an empty
# line written " .".
function(field file var)
  file(READ ${file} text)
  string(STRIP "${text}" text)
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
field(${SOURCE}/LICENSE.md librnp)
field(${SOURCE}/LICENSE-OCB.md ocb)
field(${SOURCE}/src/libsexpp/LICENSE.md sexpp)
field(${BOTAN_SOURCE}/license.txt botan)

file(WRITE ${OUT}.new "Vesk
Copyright: Vesk developers <vesk@localhost>

Embedded code
-------------

libvesk_openpgp.so.1 (in libvesk1) contains librnp ${VERSION}, with its
S-expression library sexpp, and Botan ${BOTAN_VERSION}, built from Debian's
source packages rnp, sexpp and botan3 and linked in statically. librnp is
distributed under the BSD 2-clause licence, with parts under the Apache 2.0,
BSD 3-clause and MIT licences; sexpp under the MIT licence; Botan under the
BSD 2-clause licence.

Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: rnp

Files: *
Copyright: 2017-2021 Ribose Inc
 2009-2016 The NetBSD Foundation, Inc
 2005-2008 Nominet UK
 2017 Marc Stevens, Dan Shumow
License: BSD-2-clause and Apache-2.0 and BSD-3-clause and MIT
Comment: Which part is under which licence, as librnp's LICENSE.md and
 LICENSE-OCB.md say it, quoted in the License paragraphs below.

Files: src/libsexpp/*
Copyright: 2021-2022 Ribose Inc
 1997 Ronald L. Rivest, Butler Lampson, MIT Laboratory for Computer Science
License: MIT

Files: botan/*
Copyright: 1999-2025 The Botan Authors
License: BSD-2-clause

License: BSD-2-clause
 librnp's terms, from its LICENSE.md:
 .
${librnp}
 .
 librnp's OCB mode, from its LICENSE-OCB.md:
 .
${ocb}
 .
 Botan's terms, from its license.txt:
 .
${botan}

License: Apache-2.0
 On Debian systems, the full text of the Apache License, Version 2.0 is in
 /usr/share/common-licenses/Apache-2.0; the parts under it are named in
 librnp's LICENSE.md, quoted under BSD-2-clause above.

License: BSD-3-clause
 The parts under it and its terms are in librnp's LICENSE.md, quoted under
 BSD-2-clause above.

License: MIT
 sexpp's terms, from its LICENSE.md:
 .
${sexpp}
 .
 The parts of librnp under it and their terms are in librnp's LICENSE.md,
 quoted under BSD-2-clause above.
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
