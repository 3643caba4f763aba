# The test grammar: the statement grammar's files in order, with TYPE=ASC
# (TYPE= value 6, the toy type) as one more alternative of type_value.
# cmake -DSOURCES=a;b -DOUT=file -P toy_grammar.cmake
set(text "")
foreach(f IN LISTS SOURCES)
  file(READ ${f} part)
  string(APPEND text "${part}")
endforeach()
set(rule "type_value\n  : ")
string(FIND "${text}" "${rule}" at)
if(at LESS 0)
  message(FATAL_ERROR "no type_value rule in ${SOURCES}")
endif()
string(REPLACE "${rule}" "${rule}\"ASC\" {33 3 6}\n  | " text "${text}")
file(WRITE ${OUT} "${text}")
