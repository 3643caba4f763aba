# cmake -DSOURCE_DIR=... -P fixed_numbers.cmake: fails naming every file and
# line that writes a fixed number the code names once elsewhere: an
# allocation flag word outside abi/host_types.h, a step code passed to
# host_step_end, to a fail routine or to rt_max_int, or stored in a status
# word, a technique code, covariance kind or derivative kind outside
# abi/nlo_bridge.h, every spelling of the two double-range limits outside
# num/num_limits.h (the optimiser's: nlo_settings.h), a message
# number written as a literal or a catalogue with a number from a table
# (module code holds a HostMsgId instead); a statement slot or switch bit declared
# anywhere but gram_symbols.h (generated from the grammar source's %slot and
# %bit lines, so outside the source tree); the field alias table of the model
# records, which stays gone; and in module code, a model type compared
# outside the kind table (the files of type_tests_allowed.cmake up to their
# count) or named by a kType constant. // comments are not read for the
# numbers.
set(trees module tests bench hostsys cli tools optimizer)
set(sources "")
foreach(t IN LISTS trees)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${t}/*.h ${SOURCE_DIR}/${t}/*.cpp ${SOURCE_DIR}/${t}/*.cc)
  list(APPEND sources ${found})
endforeach()

set(step_codes "108|112|116|1008|1012|1016|1020|3000")
include(${CMAKE_CURRENT_LIST_DIR}/type_tests_allowed.cmake)
set(type_test "(==|!=|<=|>=|<|>) *MODEL_[A-Z]+|MODEL_[A-Z]+ *(==|!=|<=|>=)|case +MODEL_|model_type *(==|!=) *[0-9]")
set(report "")
foreach(f IN LISTS sources)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
  # One list element per line: hide the characters a CMake list treats
  # specially, so that line numbers stay right.
  file(READ ${f} content)
  string(REPLACE "\\" "<bs>" content "${content}")
  string(REPLACE ";" "<semi>" content "${content}")
  string(REPLACE "[" "<lb>" content "${content}")
  string(REPLACE "]" "<rb>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(n 0)
  set(type_lines "")
  set(type_count 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    set(why "")
    if(rel MATCHES "model_records\\.h$" AND line MATCHES "name some of these fields differently")
      set(why "field alias table in the model records: use the descriptive field names")
    elseif(code MATCHES "(^|[^0-9A-Za-z_])0x[123]00[0246]([^0-9A-Fa-f]|$)")
      set(why "allocation flag word: use its kHostAlloc name (abi/host_types.h)")
    elseif(rel MATCHES "^module/" AND code MATCHES "host_step_end\\( *-?[1-9]")
      set(why "literal step code: use a StepCode")
    elseif(rel MATCHES "^module/" AND code MATCHES "status *= *(${step_codes})([^0-9]|$)")
      set(why "literal step code in a status word: use a StepCode")
    elseif(rel MATCHES "^module/" AND code MATCHES "fail\\( *ctx *, *(${step_codes}) *\\)")
      set(why "literal step code passed to a fail routine: use a StepCode")
    elseif(rel MATCHES "^module/" AND code MATCHES "rt_max_int\\([^,]*, *(${step_codes}) *\\)")
      set(why "literal step code in the worst code: use a StepCode")
    elseif(NOT rel MATCHES "^tests/" AND code MATCHES "kTech[A-Z]")
      set(why "technique code named outside the bridge: use NloTechniqueCode (abi/nlo_bridge.h)")
    elseif(NOT rel MATCHES "^tests/"
           AND code MATCHES "[Tt]echnique[A-Za-z_]*(<lb>[^<]*<rb>)? *(==|!=|<=|>=|<|>|=) *([A-Za-z_]+ *\\? *)?[1-9]")
      set(why "literal technique code: use NloTechniqueCode (abi/nlo_bridge.h)")
    elseif(NOT rel MATCHES "^tests/"
           AND code MATCHES "(covariance_kind|cov_kind|derivative_kind|derivative_kind_b|fd_kind) *(==|!=|=) *([A-Za-z_]+ *\\? *)?[1-9]")
      set(why "literal covariance or derivative kind: use NloCovarianceKind or NloDerivativeKind (abi/nlo_bridge.h)")
    elseif(NOT rel STREQUAL "module/num/num_limits.h" AND NOT rel STREQUAL "optimizer/nlo_settings.h"
           AND code MATCHES "1\\.34078079[0-9]*[eE]\\+?154|1\\.4916681[0-9]*[eE]-154|0x1p\\+?51[12]|sqrt\\( *(DBL_MAX|DBL_MIN|std::numeric_limits<double>::(max|min)\\(\\)) *\\)")
      set(why "double-range limit: use num/num_limits.h (the optimiser: nlo_settings.h)")
    elseif(code MATCHES "(constexpr|const|enum)[^=(]*[ ,{]kSlot[A-Z][A-Za-z0-9_]* *=" OR
           code MATCHES "^ *kSlot[A-Z][A-Za-z0-9_]* *= *[0-9]")
      set(why "statement slot declared: name it with %slot in the grammar source and use gram_<statement>::kSlot...")
    elseif(rel MATCHES "^(module|tests)/" AND NOT rel MATCHES "^module/num/"
           AND code MATCHES "(constexpr|const)[^=(]*[ ,]kBit[A-Z][A-Za-z0-9_]* *= *[0-9]")
      set(why "statement switch bit declared: name it with %bit in the grammar source and use gram_<statement>::kBit...")
    elseif(rel MATCHES "^module/" AND code MATCHES "(host_msg_issue|host_str_from_msg|host_str_from_msg_fmt)\\( *[0-9]+ *, *[0-9]+")
      set(why "literal message number: use its msg:: name (msg_names.h)")
    elseif(rel MATCHES "^module/" AND NOT rel MATCHES "^module/host/"
           AND code MATCHES "(host_msg_issue|host_str_from_msg|host_str_from_msg_fmt|host_msg_text)\\( *[0-9]+ *,")
      set(why "message catalogue written with a number from a table or variable: hold a HostMsgId (msg_names.h)")
    elseif(rel MATCHES "^module/" AND NOT rel MATCHES "^module/host/"
           AND code MATCHES "host_msg_text_copy\\([^,]*,[^,]*, *[0-9]+ *,")
      set(why "message catalogue written as a number: pass a HostMsgId's catalogue and number")
    elseif(rel MATCHES "^module/" AND code MATCHES "kType[A-Z]")
      set(why "model type named by a constant of its own: use ModelType")
    elseif(rel MATCHES "^module/" AND NOT rel STREQUAL "module/est/est_model_types.cpp" AND code MATCHES "${type_test}")
      string(APPEND type_lines "${rel}:${n}: a type compared outside the kind table: ${line}\n")
      math(EXPR type_count "${type_count} + 1")
    endif()
    if(why)
      string(APPEND report "${rel}:${n}: ${why}: ${line}\n")
    endif()
  endforeach()
  if(type_count GREATER 0)
    set(allowed 0)
    foreach(entry IN LISTS type_tests_allowed)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 allowed_path)
      if(allowed_path STREQUAL rel)
        list(GET fields 1 allowed)
      endif()
    endforeach()
    if(type_count GREATER allowed)
      string(APPEND report "${rel}: ${type_count} type tests, ${allowed} allowed (use the model's ModelKind):\n${type_lines}")
    endif()
  endif()
endforeach()
if(report)
  # The lines as they stand in the files.
  string(REPLACE "<semi>" ";" report "${report}")
  string(REPLACE "<lb>" "[" report "${report}")
  string(REPLACE "<rb>" "]" report "${report}")
  string(REPLACE "<bs>" "\\" report "${report}")
  message(FATAL_ERROR "fixed numbers written where a name exists:\n${report}")
endif()
