# Writes the copyright file of our Debian packages: ours, then librnp's, which
# libvesk_openpgp embeds, as its source package states it.
#   cmake -DSOURCE=... -DVERSION=... -DOUT=... -P Copyright.cmake
file(READ ${SOURCE}/debian/copyright librnp)
file(WRITE ${OUT}.new "Vesk
Copyright: Vesk developers <vesk@localhost>

Embedded code
-------------

libvesk_openpgp.so.1 (in libvesk1) contains librnp ${VERSION}, built from
Debian's source package rnp and linked in statically. librnp is distributed
under the BSD 2-clause licence, with parts under the Apache 2.0 and Boost 1.0
licences; its copyright and licence terms, as Debian's package gives them:

${librnp}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
