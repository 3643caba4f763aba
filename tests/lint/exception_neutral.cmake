# cmake -DMODULE_DIR=... -P exception_neutral.cmake: fails naming every
# file and line of module code that holds 'catch' or 'noexcept' outside a
# // comment.
file(GLOB_RECURSE sources ${MODULE_DIR}/*.h ${MODULE_DIR}/*.hpp ${MODULE_DIR}/*.cpp ${MODULE_DIR}/*.cc)
set(found "")
foreach(f IN LISTS sources)
  file(STRINGS ${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])(catch|noexcept)([^A-Za-z0-9_]|$)")
      string(APPEND found "${f}:${n}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "module code must not catch or be noexcept:\n${found}")
endif()
