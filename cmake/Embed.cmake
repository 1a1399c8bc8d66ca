# Build-time embedding of files as constant data.
#   zivek_embed(<out-header-var> MODE <bytes|brotli|rgba> INPUT <file> SYMBOL <ns::name>)
# bytes:  the file's bytes unchanged
# brotli: the file's bytes compressed with Brotli (decoded only when requested)
# rgba:   a PNG decoded once, here, into raw straight-alpha RGBA pixels
add_executable(zivek-embed ${CMAKE_SOURCE_DIR}/tools/embed.cc)
target_link_libraries(zivek-embed PRIVATE PkgConfig::BROTLI)
if(NOT ZIVEK_PURE_ONLY)
  target_link_libraries(zivek-embed PRIVATE PkgConfig::PIXBUF)
  target_compile_definitions(zivek-embed PRIVATE ZIVEK_EMBED_PIXBUF=1)
endif()
# The tool runs at build time: keep sanitizers and fuzzing instrumentation out of it.
set_target_properties(zivek-embed PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")

function(zivek_embed out_var)
  cmake_parse_arguments(E "" "MODE;INPUT;SYMBOL" "" ${ARGN})
  string(REPLACE "::" "_" base "${E_SYMBOL}")
  set(out "${CMAKE_BINARY_DIR}/generated/embedded/${base}.h")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND zivek-embed ${E_MODE} "${E_INPUT}" "${out}" "${E_SYMBOL}"
    DEPENDS zivek-embed "${E_INPUT}"
    COMMENT "Embedding ${E_INPUT} (${E_MODE})"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
