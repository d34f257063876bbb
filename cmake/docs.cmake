# The reference (Markdown) goes with the development files; the manual pages
# (vesk(1), vesk-sop(1), vesk-designer(1)) are made from their Markdown by
# go-md2man and go with their programs: vesk's and vesk-sop's with the tools,
# vesk-designer's with the design-time package. Installed compressed, as
# Debian keeps manual pages.
find_program(VESK_GO_MD2MAN go-md2man REQUIRED)
set(_mans)
foreach(page vesk.1:tools vesk-sop.1:tools vesk-designer.1:design)
  string(REPLACE ":" ";" page ${page})
  list(GET page 1 _man_component)
  list(GET page 0 page)
  set(_man_src ${PROJECT_SOURCE_DIR}/docs/${page}.md)
  set(_man ${PROJECT_BINARY_DIR}/docs/${page})
  add_custom_command(OUTPUT ${_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
    COMMAND ${VESK_GO_MD2MAN} -in ${_man_src} -out ${_man}
    DEPENDS ${_man_src} VERBATIM)
  add_custom_command(OUTPUT ${_man}.gz
    COMMAND ${VESK_GZIP} -9nc ${_man} > ${_man}.gz
    DEPENDS ${_man} VERBATIM)
  list(APPEND _mans ${_man} ${_man}.gz)
  install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_man_component})
endforeach()
add_custom_target(vesk_man ALL DEPENDS ${_mans})
# The manual page sends readers to the component reference for the codes and
# identifier rules: the tools' package ships that page itself.
install(FILES ${PROJECT_SOURCE_DIR}/docs/component.md ${PROJECT_SOURCE_DIR}/docs/gpg-drop-in.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vesk COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.md" PATTERN "*.1.md" EXCLUDE)
