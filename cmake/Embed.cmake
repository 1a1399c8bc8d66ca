# Build-time embedding of files as constant data.
#   zivek_embed(<target-var> MODE <bytes|brotli|rgba> INPUT <file> SYMBOL <ns::name>)
# writes generated/embedded/<ns_name>.h; <target-var> names the target that brings it up to date, which
# each user of the header adds as a dependency (add_dependencies). The header is not listed as a source
# of its users: with Makefiles, every target that lists a custom command's output runs the command on
# its own, and two such targets built in parallel would write the header at once.
# The target "zivek-embedded" brings every header up to date.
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

# Make does not create the folder of a custom command's output (Ninja does): make it here, once.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated/embedded")
add_custom_target(zivek-embedded)

function(zivek_embed target_var)
  cmake_parse_arguments(E "" "MODE;INPUT;SYMBOL" "" ${ARGN})
  string(REPLACE "::" "_" base "${E_SYMBOL}")
  set(out "${CMAKE_BINARY_DIR}/generated/embedded/${base}.h")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND zivek-embed ${E_MODE} "${E_INPUT}" "${out}" "${E_SYMBOL}"
    DEPENDS zivek-embed "${E_INPUT}"
    COMMENT "Embedding ${E_INPUT} (${E_MODE})"
    VERBATIM)
  add_custom_target(zivek-embed-${base} DEPENDS "${out}")
  add_dependencies(zivek-embedded zivek-embed-${base})
  set(${target_var} zivek-embed-${base} PARENT_SCOPE)
endfunction()
