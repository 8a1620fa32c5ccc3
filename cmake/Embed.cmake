# Embeds data files into the executable: ubff_embed(<out_cc> <symbol> <files...>) writes a source
# that defines `std::span<const EmbeddedFile> <symbol>()` holding each file's name and bytes.
set(UBFF_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake)

function(ubff_embed out_cc symbol)
  add_custom_command(
    OUTPUT ${out_cc}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cc} -DSYMBOL=${symbol} "-DFILES=${ARGN}" -P ${UBFF_EMBED_SCRIPT}
    DEPENDS ${ARGN} ${UBFF_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
