# Writes the bytes of IN as the C++ array quorvel::kChineseCatalogue into OUT.
# Usage: cmake -DIN=file.mo -DOUT=file.cpp -P embed.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
  "// Made from ${IN} at build time.\n"
  "#include <cstddef>\n"
  "namespace quorvel {\n"
  "extern const unsigned char kChineseCatalogue[];\n"
  "extern const std::size_t kChineseCatalogueSize;\n"
  "const unsigned char kChineseCatalogue[] = {\n${bytes}0};\n"
  "const std::size_t kChineseCatalogueSize = ${size};\n"
  "}  // namespace quorvel\n")
