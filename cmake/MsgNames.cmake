cmake_minimum_required(VERSION 3.21)
# cmake -DCATALOGUE_DIR=... -DOUT=... -P MsgNames.cmake
# Writes the header of message names: one msg::NAME per catalogue line with
# a name column, as a HostMsgId. A name given twice fails the build.
file(GLOB cat_files RELATIVE ${CATALOGUE_DIR} ${CATALOGUE_DIR}/*.cat)
list(SORT cat_files COMPARE NATURAL)
set(body "")
set(seen "")
foreach(cat_file IN LISTS cat_files)
  string(REGEX REPLACE "\\.cat$" "" cat "${cat_file}")
  file(STRINGS ${CATALOGUE_DIR}/${cat}.cat lines REGEX "^[0-9]+ +[a-z][a-z0-9_]+ +[A-Z] ")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9]+) +([a-z][a-z0-9_]+) " m "${line}")
    set(number ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST seen)
      message(FATAL_ERROR "message name ${name} is given twice (again as ${cat}/${number})")
    endif()
    list(APPEND seen ${name})
    string(APPEND body "inline constexpr HostMsgId ${name}{${cat}, ${number}};\n")
  endforeach()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from hostsys/msg/catalogues/*.cat by cmake/MsgNames.cmake; never edit by hand.
// The names of the catalogue messages the module issues.
#pragma once
#include \"host/msg_id.h\"

namespace msg {
${body}}  // namespace msg
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
