# cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=kName -P embed_text.cmake
# Writes HEADER declaring `inline constexpr std::string_view NAME` that holds FILE's bytes as a
# raw string literal, so that a text kept as its own source file (a page template) is built
# into the program. Fails when FILE holds the literal's closing delimiter.
file(READ "${INPUT}" text)
set(delimiter "embedded_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds ')${delimiter}\"', which would end the embedded literal")
endif()
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source} by cmake/embed_text.cmake; edit the source file instead.\n"
  "#pragma once\n#include <string_view>\n"
  "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
