// The records that carry one MODEL statement through its run in a BY group:
// ModelOptions (one per step), ModelFlags, ModelState, FitStats and, for a
// probit model, GhkState (all four from the per-model pool). Plain structs:
// nothing outside the module reads their bytes. The MODEL statement's
// interpretation fills most fields; fields marked "estimation",
// "likelihood" or "simulation" are only declared here and belong to those
// services, which set and read them.
//
// Other parts of the code name some of these fields differently; this is
// the one place that says which field each such name means.
//
//   ModelState
//     regressor_count, response_count, id_list_count, param_count,
//     rows_used, null_loglik, loglik, params, nl_params, gradient, hessian,
//     outer_products, main_fit, initial_count, initial_values,
//     addvalue_count, addvalue_values, scale_count, laguerre_nodes,
//     laguerre_weights, seed, halton_start, halton_bases   same names
//     row_stride            = row_width
//     row_count             = rows_read_int
//     group_obs             = rows_read
//     n_coef                = linear_count
//     problem_n             = est_count
//     xpx_dim               = ext_dim
//     design_rows (rows of the BY group in memory, or the one-row read
//                  buffer)  = row_buffer
//     set_rows (J rows of the current choice set)
//                           = design_rows
//     set_row_count         = nl_count_a
//     set_row_stride        = nl_count_b
//     data_scaled           = datascale_active
//     data_scales           = scale_factors
//     set_gradient          = nl_param_work
//     nl_work               = nl_alt_work
//     set_prob              = sim_work
//     fit_final_value       = opt_objective
//     covariance            = hessian (the Hessian's array, then the covariance)
//     active_lincon         = active_constraint_index
//     active_lincon_count   = active_constraint_count
//     active_bounds         = active_bound_index
//     active_bounds_count   = active_bound_count
//     cov_request_failed    = results_flags
//     start_vector          = start_a
//     prelim_solution       = start_b
//     bound_rows            = bounds_a
//     param_status_chars    = param_status2
//     param_status_work     = param_index
//     eval_model_type       = eval_type
//     randinit_range        = randinit_width
//     addrandom_range       = addrandom_width
//     param_names (34-byte entries)
//                           = param_labels
//     column_names          = param_names
//     choice_var_names      = choice_names
//     the dependent variable's name
//                           = response_names[0]
//     xpx                   = crossproducts
//     xpx_status            = param_status
//     xpx_start             = cp_means
//     profile_cells         = level_work
//     choice_freq           = chosen_freq
//     integration_method    = integrate
//     node_count            = laguerre_order (laguerre_nodes_count the same)
//     deriv_node_count      = laguerre_order
//     deriv_nodes           = laguerre_nodes_used
//     n_draws               = draw_count
//     random_state          = rand_state
//     draw_codes            = coef_kind
//     stored_draws          = draws
//     n_std                 = probit_var_count
//     n_corr                = probit_corr_count
//     std_alt               = probit_free_alts
//     corr_row, corr_col    = probit_corr_u, probit_corr_v
//     std_corr              = probit_cov
//     ghk_state             = ghk
//     name_slot_count, set_linpred, iterations, main_iterations,
//     restart_iterations, active_constraint_total, cov_included,
//     std_errors, lincon_labels, print_fit, gof_label, gof_formula
//                           the fields of those names at the end of ModelState
//   ModelOptions
//     accumulate_outer      = outer_product
//   ModelFlags
//     noint                 = no_intercept
//     logit_family          = logit_layout
//     datascale             = datascale_infnorm
//     samescale, spscale    = same_scale, sp_scale
//     active_bounds_present = active_bounds
//     active_lincon_present = active_constraints
//   FitStats
//     xpx_rank              = rank
//   GhkState
//     dim                   = dimension
//     n_coef, n_std, n_corr = linear_count, var_count, corr_count
//     n_draws               = draw_count
//     gen_state             = state
//     upper_grad            = util_derivs
//     chol, chol_grad       = cov_packed, cov_derivs
//     cov_square_grad       = cov_square_derivs
//     work                  = draw_work
//     z, z_grad             = z_draws, z_derivs
//   NestTree (model/nest_tree.h)
//     levels, level_count, choice_column
//                           same names
//     level_order           = level_index
//     alt_count             = alternative_count
//     sorted_alts           = alternatives (in level-1 node order once the
//                             first data pass has run, not ascending)
//     alt_column            = first_choice_column
//     alt_key_kind          = choice_variable_count
//     alt_key_table         = path_table (entries, key, entry_count,
//                             key_length, field_width)
//     alt_leaf_node         = alternative_nest
//     shared_iv             = same_iv
//     degenerate_nests      = degenerate_iv
//   NestLevel
//     nodes, node_count, shared_utility
//                           same names
//     node_sums             = node_work
//   NestNode
//     members, member_count, id, parent
//                           same names
//     utility_columns       = columns
//     utility_count         = utility_param_count
//     holds_shared_utility  = carries_shared_utility
//     no_child_iv           = no_iv (set by the rule of the first data pass,
//                             not only for single-member chains)
//     visit_count           = work_count
//     member_work           = work
//     member_probs          = work2
#pragma once
#include <cstdint>

#include "host/rt_text.h"

struct LikWork;
struct HevWork;
struct LikNlLayout;
struct MxlState;

enum ModelType : int32_t {
  MODEL_CL = 1,
  MODEL_HEV = 2,
  MODEL_NL = 3,
  MODEL_MXL = 4,
  MODEL_MNP = 5,
};

// METHOD=SML is accepted but stored as EST_ML.
enum EstMethod : int32_t {
  EST_ML = 1,
  EST_SML = 2,
};

// 0 = not given until the MODEL statement picks the default.
enum CovEst : int32_t {
  COVEST_OP = 1,
  COVEST_HESSIAN = 2,
  COVEST_QML = 3,
};

enum DrawKind : int32_t {
  DRAWS_PSEUDO = 1,
  DRAWS_HALTON = 2,
};

enum DrawStorage : int32_t {
  DRAWS_IN_MEMORY = 1,
  DRAWS_IN_FILE = 2,
  DRAWS_ON_THE_FLY = 3,
};

// Mixed-logit kind of one regressor's coefficient (ModelState.coef_kind).
enum CoefDist : int32_t {
  COEF_FIXED = 0,
  COEF_NORMAL = 1,
  COEF_UNIFORM = 2,
  COEF_LOGNORMAL = 3,
};

// Gauss–Laguerre or the adaptive integrator (ModelState.integrate).
enum IntegrateMethod : int32_t {
  INTEGRATE_LAGUERRE = 1,
  INTEGRATE_HARDY = 2,
};

// One per step, from the procedure allocator. Every MODEL statement
// rewrites its own option fields; the estimation switches keep what the
// estimation services left in them.
struct ModelOptions {
  double converge;
  double singular;          // SINGULAR=, at least 1.1368683772161608e-13
  double objective;         // estimation: current objective value
  double singular_capped;   // min(singular, 1e-12)
  int32_t est_method;       // EstMethod, always EST_ML
  int32_t model_type;       // ModelType
  int32_t draw_storage;     // DrawStorage, set by the second data pass
  int32_t draw_kind;        // DrawKind, RANDNUM=
  int32_t max_iter;
  int32_t est_value_a;      // estimation
  int32_t update;           // UPDTE=: 1 BFGS, 2 DFP
  int32_t ls_method;        // LSMETHOD=
  int32_t dist;             // DIST=: 1 NORMAL, 2 LOGISTIC
  int32_t covest;           // CovEst
  int32_t est_value_b;      // estimation
  int32_t opt_method;       // OPTMETHOD=: 1 QUANEW, 2 TRUREG, 3 NEWRAP
  int32_t technique;        // optimiser technique code chosen for the model
  int32_t outer_product;    // estimation: accumulate per-set gradient products
  int32_t eval_mode;        // estimation: 1 while fit statistics are computed
  int32_t nl_level_work;    // likelihood: nested-logit level worked on
  int32_t add_max_iter;     // ADDMAXIT=
  uint8_t predict;          // estimation: 1 while prediction records are written
  uint8_t debug;            // procedure statement DEBUG
  uint8_t covout;           // procedure statement COVOUT, cleared without OUTEST=
  uint8_t nl_branch_flag;   // likelihood
  uint8_t est_flag_a;       // estimation
  uint8_t est_flag_b;       // estimation
  uint8_t opt_method_given;
  uint8_t est_flag_c;       // estimation: optimiser set-up
  char restart_phase;       // estimation: 'I' initial fit, 'R' restarts
};

// One byte per switch of the current model, all 0 when the MODEL
// statement's interpretation starts.
struct ModelFlags {
  uint8_t covout;
  uint8_t debug;
  uint8_t no_intercept;       // always 1: the design has no intercept column
  uint8_t print;              // 1 unless NOPRINT
  uint8_t itprint;
  uint8_t restart;
  uint8_t covb;
  uint8_t corrb;
  uint8_t nomiss;
  uint8_t rows_in_memory;     // second data pass
  uint8_t check_variables;    // 1 unless NOCHECKVAR; 0 without CHOICE= variables
  uint8_t fd_work_ready;      // estimation
  uint8_t fd_hessian;         // HESSFD, and always for types 2 to 5
  uint8_t logit_layout;       // types 1 to 4
  uint8_t hev;                // type 2
  uint8_t probit;             // type 5
  uint8_t output_follows;     // an OUTPUT statement follows this MODEL
  uint8_t randinit;
  uint8_t addrandom;
  uint8_t rank;
  uint8_t datascale_infnorm;  // DATASCALE=INFNORM, never for a probit model
  uint8_t same_scale;         // SAMESCALE, cleared under SPSCALE
  uint8_t sp_scale;
  uint8_t nchoice_layout;     // no CHOICE= variables, NCHOICE= gives the alternatives
  uint8_t own_nloptions;      // the model had its own NLOPTIONS statement
  uint8_t active_bounds;      // estimation: results
  uint8_t active_constraints; // estimation: results
};

// Fit statistics of the current model. The three five-statistic arrays and
// the measures live in one 200-byte block (25 doubles).
struct FitStats {
  double* stats_a;            // block doubles 20..24
  double* stats_b;            // block doubles 10..14
  double* stats_c;            // block doubles 15..19
  double* measures;           // block doubles 0..9: goodness-of-fit measures
  double sse;
  double mse;
  double choice_sets;
  double model_ss;
  double total_ss;
  double sbc;
  double aic;
  double response_sum;        // start statistics: sum of the response
  double response_mean;
  double total_ss_b;
  double uncorrected_a;
  double uncorrected_b;
  double mean_prob_chosen;    // likelihood: fit-statistics mode
  double r_square;
  double adj_r_square;
  double error_df;
  int32_t free_params;        // estimation
  int32_t rank;               // rank of the design (start statistics)
};

// Input and output of the GHK simulator of a probit model.
struct GhkState {
  uint8_t use_stored_uniforms;  // take the choice set's stored uniforms
  uint8_t want_gradient;        // simulation, per call
  uint8_t keep_state;           // write the generator state back into state
  int32_t draw_kind;            // DrawKind, 0 with stored uniforms
  int32_t dimension;            // m = J - 1
  int32_t linear_count;
  int32_t var_count;
  int32_t corr_count;
  int32_t draw_count;           // R
  int32_t* halton_bases;        // J - 2
  double* lower;                // m
  double* upper;                // m
  double* util_derivs;          // m x P
  double* cov_square;           // m x m
  double* cov_square_derivs;
  double* cov_packed;           // m(m+1)/2, its Cholesky factor in place
  double* z_draws;              // J - 2
  double* cov_derivs;
  double* z_derivs;             // (J - 2) x P
  double* prob_grad;            // P
  double* stored_uniforms;      // simulation, per call
  double* draw_work;            // 2P
  double probability;
  double state;                 // generator seed or Halton index
};

// The working state of the current model run, zero at the start of the
// MODEL statement's interpretation.
struct ModelState {
  double rows_read;
  double rows_used;
  double loglik;
  double null_loglik;             // likelihood: fit-statistics mode
  double opt_objective;           // estimation
  double sim_work;                // likelihood/simulation: per-set probability
  double randinit_width;          // 1.0 when not given or 0
  double addrandom_width;
  int32_t skip_rows;
  int32_t rows_read_int;          // 0 above 2147483647
  int32_t rows_used_int;
  int32_t draw_count;             // NSIMUL=
  int32_t seed;
  int32_t rand_state;             // carried to the next statement
  int32_t halton_start;           // at most 500
  int32_t nl_count_a;             // likelihood: rows in design_rows
  int32_t nl_count_b;             // likelihood: doubles per row there
  uint8_t datascale_active;       // estimation
  int32_t main_fit;               // estimation
  int32_t est_switch;             // estimation
  int32_t est_count;              // estimation: parameters of the problem
  int32_t eval_type;              // ModelType being evaluated
  int32_t integrate;              // IntegrateMethod
  int32_t laguerre_max_iter;      // GAUSSMAXIT=
  int32_t laguerre_order;         // INTORDER=, 0 with HARDY
  int32_t laguerre_nodes_count;
  int32_t addvalue_count;
  int32_t scale_count;            // free HEV scales
  int32_t linear_ec_count;        // linear coefficients plus error components
  int32_t regressor_count;        // p
  int32_t design_dim;             // 1 + h + p
  int32_t row_width;              // values read per observation
  int32_t response_count;         // h
  int32_t id_list_count;          // always 0: rows never hold ID-list columns
  int32_t has_id;
  int32_t choice_cols;
  int32_t linear_count;           // p
  int32_t design_dim2;
  int32_t ext_dim;
  int32_t initial_count;
  int32_t param_status_count;     // estimation
  int32_t* active_constraint_index;  // estimation: results
  int32_t active_constraint_count;
  int32_t* active_bound_index;
  int32_t active_bound_count;
  int32_t param_count;            // K
  int32_t fixed_count;            // estimation
  int32_t est_count_b;            // estimation
  int32_t est_count_c;            // estimation
  int32_t max_format_width;       // widest display width of a named regressor
  int32_t alt_count;              // J, first data pass
  int32_t alt_capacity;
  int32_t mxl_kind_count;         // 5 for a mixed logit
  int32_t probit_var_count;
  int32_t probit_corr_count;
  int32_t* alternatives;          // first data pass: the alternative codes
  int32_t* level_work;
  void* bounds_work;              // estimation
  int32_t* mxl_kind_sizes;        // F, A, B, C (fifth not set)
  int32_t* coef_kind;             // CoefDist per regressor
  int32_t* probit_free_alts;
  int32_t* probit_corr_u;
  int32_t* probit_corr_v;
  int32_t* scale_flags;
  int32_t* halton_bases;          // second data pass: mixed-logit bases
  int32_t* param_index;           // K int32
  double* design_rows;            // likelihood: J rows of the current choice set
  double* row_buffer;             // one data row, or all rows held in memory
  double* pass_work;
  void* draws;                    // draws held in memory
  double* laguerre_nodes;
  double* laguerre_weights;
  double* laguerre_nodes_used;
  double* laguerre_weights_used;
  double* alt_work;               // J doubles, mixed logit
  double* scale_factors;
  char* param_labels;             // K entries of 34 bytes: int16 length, 32 chars
  TextBuffer* param_names;        // ext_dim + 1
  TextBuffer* param_names_aligned;
  TextBuffer* response_names;     // h
  TextBuffer* choice_names;       // c, or 1 ("CHOICE") under NCHOICE=
  char* param_status;             // '0' per position at the start of each run
  uint8_t* pass_flags;
  void* est_text_a;               // estimation
  void* est_text_b;               // estimation
  uint8_t* param_status2;
  double* fit_work;               // 20 doubles
  double* fit_work_tail;          // fit_work + 10
  double* addvalue_values;
  double* cp_means;               // W doubles after crossproducts
  double* cp_vector;
  double* cp_means_tail;          // cp_means + ext_dim
  double* cp_work_a;
  double* probit_cov;             // J(J+1)/2
  double* params;                 // 3K: vector, work, gradient
  double* start_a;                // estimation
  double* start_b;                // estimation
  int16_t results_flags;          // estimation
  double* gradient;               // params + 2K
  double* hessian;                // packed K x K, then the covariance
  double* cp_work_b;
  double* cp_work_c;
  double* crossproducts;          // packed W x W, zeroed at the end of each run
  void* test_work_a;              // estimation
  void* test_work_b;
  void* test_work_c;
  double* crossproducts2;
  double* pass_offdiag;
  double* pass_crossproducts;
  double* nl_params;              // the same array as params
  double* nl_param_work;
  double* nl_alt_work;
  double* nl_util_work;
  double* initial_values;
  double* outer_products;         // K(K+3)/2
  double* chosen_freq;            // J
  void* bounds_a;                 // estimation
  void* bounds_b;
  void* bounds_c;
  GhkState* ghk;                  // probit only

  // Further fields of the estimation, likelihood and simulation services.
  int32_t name_slot_count;
  double* set_linpred;            // one linear predictor per row of the set
  int32_t iterations;
  int32_t main_iterations;
  int32_t restart_iterations;
  int32_t active_constraint_total;
  double* cov_included;
  double* std_errors;
  char* lincon_labels;            // 34-byte entries
  int32_t print_fit;
  char gof_label[25];
  char gof_formula[35];
  LikWork* lik_work;              // likelihood: work vectors of the run (lik/lik_frame.h)
  HevWork* hev_work;              // likelihood: HEV work arrays of the run (lik/lik_hev_set.h)
  LikNlLayout* nl_layout;         // likelihood: the nest tree's layout of the run (lik/lik_nl_sets.h)
  // estimation: the COVEST matrix of the fit (packed), then its
  // generalised inverse; `hessian` holds the optimiser's covariance.
  double* covest_matrix;

  // Simulation draws: the blocks made, one per decision maker (a run of
  // rows usable for the draws with one ID value, whatever the response).
  int64_t draw_block_count;
  // Mixed logit: the scratch of its evaluations (sim/sim_mxl_state.h).
  MxlState* mxl;
  // Conditional logit: per regressor 1.0 when it has one value within every
  // choice set, so the likelihood never sees it; NULL for other models.
  double* set_constant;
};
