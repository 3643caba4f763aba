# Runs the reference check on edited copies of the reference: each must
# fail (status 1) with a line naming what the edit broke. An edit that
# finds nothing to change fails the test, so a reworded reference cannot
# make a case pass by accident.
# Each case: name @@ regular expression to edit @@ its replacement @@ what
# the check must say.
cmake_minimum_required(VERSION 3.25)
set(cases
  "no_nsimul_row@@\n[|] `NSIMUL=`[^\n]*@@@@QRV: NSIMUL has no row of its own"
  "nsimulx_row@@(\n[|] `NSIMUL=`[^\n]*)@@\\1\n| `NSIMULX=` | | an integer | | | |@@: NSIMULX is not a word of QRV or MODEL"
  "estmethod_dropped@@(\n[|] `METHOD=` [|] )`ESTMETHOD=`@@\\1@@the alias ESTMETHOD is not in the row of METHOD"
  "no_model_section@@\n## MODEL\n@@\n## MODELS\n@@syntax errors point to the section MODEL, which is missing")

file(READ ${DOC} original)
file(MAKE_DIRECTORY ${SCRATCH})
set(failed 0)
foreach(row IN LISTS cases)
  string(REPLACE "@@" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 edit)
  list(GET parts 2 replacement)
  list(GET parts 3 expect)
  string(REGEX REPLACE "${edit}" "${replacement}" copy "${original}")
  if(copy STREQUAL original)
    message(SEND_ERROR "${name}: the edit '${edit}' changes nothing in ${DOC}")
    set(failed 1)
    continue()
  endif()
  set(path ${SCRATCH}/${name}.md)
  file(WRITE ${path} "${copy}")
  execute_process(COMMAND ${CHECKER} ${GRAMGEN} ${path} ${GRAMMAR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}" "${expect}" at)
  if(NOT rc EQUAL 1 OR at EQUAL -1)
    message(SEND_ERROR "${name}: expected status 1 and '${expect}', got ${rc}:\n${out}${err}")
    set(failed 1)
  else()
    message(STATUS "${name}: fails as it should: ${expect}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the reference check let an edited reference through")
endif()
