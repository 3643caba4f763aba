# Grammar tables: the build runs tools/gramgen on a grammar source and
# compiles the generated tables. Included before any folder, so module/ can
# use it although the tool's own folder comes later.
# qrv_generate_grammar(OUTDIR dir SOURCES files... [OUT_VAR var]): runs
# gramgen on the files (one grammar, in the order given) whenever a file or
# the tool changes; var receives the generated gram_tables.cpp.
function(qrv_generate_grammar)
  cmake_parse_arguments(G "" "OUTDIR;OUT_VAR" "SOURCES" ${ARGN})
  set(outputs ${G_OUTDIR}/gram_tables.cpp ${G_OUTDIR}/gram_symbols.h ${G_OUTDIR}/gram_listing.txt)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND gramgen -o ${G_OUTDIR} ${G_SOURCES}
    DEPENDS gramgen ${G_SOURCES}
    COMMENT "Generating grammar tables in ${G_OUTDIR}"
    VERBATIM)
  if(G_OUT_VAR)
    set(${G_OUT_VAR} ${G_OUTDIR}/gram_tables.cpp PARENT_SCOPE)
  endif()
endfunction()
