# Writes a C++ source defining `app::<NAME>()` as the bytes of INPUT.
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}. Do not edit.\n#include <span>\n\nnamespace app {\nnamespace {\nconst unsigned char kData[] = {${bytes}};\n}\nstd::span<const unsigned char> ${NAME}() { return kData; }\n}  // namespace app\n")
