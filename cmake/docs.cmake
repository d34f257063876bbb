# The reference (Markdown) goes with the development files; the vesk(1)
# manual page is made from its Markdown by go-md2man and goes with the tools.
find_program(VESK_GO_MD2MAN go-md2man REQUIRED)
set(_man_src ${PROJECT_SOURCE_DIR}/docs/vesk.1.md)
set(_man ${PROJECT_BINARY_DIR}/docs/vesk.1)
add_custom_command(OUTPUT ${_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
  COMMAND ${VESK_GO_MD2MAN} -in ${_man_src} -out ${_man}
  DEPENDS ${_man_src} VERBATIM)
add_custom_target(vesk_man ALL DEPENDS ${_man})
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.md" PATTERN "vesk.1.md" EXCLUDE)
