# Run as a script: cmake -DROOT=<dir> -DOUT=<file.cpp> -DFILES=<a|b|c> -P EmbedFiles.cmake
# Writes a C++ source that holds each file's bytes, in the order given, as the skill pack table.
string(REPLACE "|" ";" files "${FILES}")
set(body "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from src/cli/skill_pack/ at build time; do not edit.
#include \"cli/skill_pack.hpp\"

namespace quorvex::cli::skill_pack::generated {
namespace {
${body}}  // namespace
extern const PackFile kFiles[] = {
${table}};
extern const size_t kFileCount = ${i};
}  // namespace quorvex::cli::skill_pack::generated
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
