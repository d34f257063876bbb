# Turns a file into a C++ source with one function returning its bytes,
# so bitmaps travel inside the library that shows them.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=Name -P EmbedFile.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n"
"namespace {\nconst unsigned char kData[${size}] = {\n  ${bytes}\n};\n}  // namespace\n\n"
"const unsigned char* ${FUNCTION}(std::size_t* size) {\n  *size = sizeof kData;\n  return kData;\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
