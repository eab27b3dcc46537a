# Compiles a folder of built pages into the program: every file Brotli-compressed
# and keyed by the path it is served under.
#   cmake -DDIST=dir -DOUTPUT=out.cpp -DBROTLI=brotli -DNAMESPACE=ns -P embed_assets.cmake
# defines ns::table() and ns::inline_script() (see config/assets.h).
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/assets.br")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(arrays "")
set(entries "")
set(index 0)
foreach(rel ${files})
  set(compressed "${work}/${index}.br")
  execute_process(COMMAND "${BROTLI}" -q 11 -c "${DIST}/${rel}" OUTPUT_FILE "${compressed}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${DIST}/${rel}")
  endif()
  file(READ "${compressed}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${index}[${byte_count} + 1] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"/${rel}\", {reinterpret_cast<const char*>(kAsset${index}), ${byte_count}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

# The markup's one inline script (a <script> without src), for the content-security hash.
set(inline "")
if(EXISTS "${DIST}/index.html")
  file(READ "${DIST}/index.html" markup)
  string(REGEX MATCH "<script>([^<]*)</script>" found "${markup}")
  if(found)
    set(inline "${CMAKE_MATCH_1}")
  endif()
endif()
string(HEX "${inline}" inline_hex)
string(LENGTH "${inline_hex}" inline_hex_length)
math(EXPR inline_count "${inline_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," inline_bytes "${inline_hex}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${DIST}; do not edit.
#include \"config/assets.h\"

namespace ${NAMESPACE} {
std::span<const assets::Asset> table();
std::string_view inline_script();
namespace {
${arrays}
const assets::Asset kTable[] = {
${entries}};
const unsigned char kInline[${inline_count} + 1] = {${inline_bytes}0x00};
}  // namespace

std::span<const assets::Asset> table() { return kTable; }
std::string_view inline_script() { return {reinterpret_cast<const char*>(kInline), ${inline_count}}; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
