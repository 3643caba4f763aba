# The module files that still test the model type outside the kind table
# (module/est/est_model_types.cpp), each with the most lines it may hold
# and why the test stays there for now. A file not listed holds none; a
# listed file may shrink but not grow. Entries: path|lines|reason.
set(type_tests_allowed
  "module/est/est_fit_summary.cpp|2|the seed fact of the simulated types; the fit summary is being reworked elsewhere"
  "module/est/est_output_write.cpp|1|the OUT= keys of the random coefficients"
  "module/model/mdl_alternative_set.cpp|3|the unit-scale and probit alternatives of the first pass"
  "module/model/mdl_dimensions.cpp|2|the Gauss-Laguerre and probit arrays, whose unit fixtures run without a kind"
  "module/model/mdl_draws_dump.cpp|1|the probit's draws in the dump"
  "module/model/mdl_draws_model.cpp|2|the probit's draws against the mixed logit's"
  "module/model/mdl_draws_prepare.cpp|2|the probit's Halton bases"
  "module/model/mdl_first_pass.cpp|4|the first pass's tree and the TYPE= range of its sorted file"
  "module/model/mdl_model_statement.cpp|6|the DATASCALE=, nest and random-coefficient checks of the statement"
  "module/model/mdl_pass_dump.cpp|3|the dump's tree cells and rank"
  "module/model/mdl_second_pass.cpp|5|the constant check, draws and rank of the second pass, whose unit fixtures run without a kind"
  "module/model/mdl_work_arrays.cpp|4|the tree and draw work arrays"
  "module/proc/setup/setup_model_spec.cpp|4|the statement checks of the set-up, from ModelSpec.model_type")
