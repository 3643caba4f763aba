// The records that carry one MODEL statement through its run in a BY group:
// ModelOptions (one per step), ModelFlags, ModelState, FitStats and, for a
// probit model, GhkState (all four from the per-model pool). Plain structs:
// nothing outside the module reads their bytes. The MODEL statement's
// interpretation fills most fields; fields marked "estimation",
// "likelihood" or "simulation" are only declared here and belong to those
// services, which set and read them.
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
  int32_t est_method;       // EstMethod, always EST_ML
  int32_t model_type;       // ModelType
  int32_t draw_storage;     // DrawStorage, set by the second data pass
  int32_t draw_kind;        // DrawKind, RANDNUM=
  int32_t max_iter;
  int32_t update;           // UPDTE=: 1 BFGS, 2 DFP
  int32_t covest;           // CovEst
  int32_t opt_method;       // OPTMETHOD=: 1 QUANEW, 2 TRUREG, 3 NEWRAP
  int32_t technique;        // optimiser technique code chosen for the model
  int32_t accumulate_outer;    // estimation: accumulate per-set gradient products
  int32_t eval_mode;        // estimation: 1 while fit statistics are computed
  int32_t nl_level_work;    // likelihood: nested-logit level worked on
  int32_t add_max_iter;     // ADDMAXIT=
  uint8_t predict;          // estimation: 1 while prediction records are written
  uint8_t debug;            // procedure statement DEBUG
  uint8_t covout;           // procedure statement COVOUT, cleared without OUTEST=
  uint8_t nl_branch_flag;   // likelihood
  uint8_t opt_method_given;
};

// One byte per switch of the current model, all 0 when the MODEL
// statement's interpretation starts.
struct ModelFlags {
  uint8_t covout;
  uint8_t debug;
  uint8_t noint;       // always 1: the design has no intercept column
  uint8_t print;              // 1 unless NOPRINT
  uint8_t itprint;
  uint8_t restart;
  uint8_t covb;
  uint8_t corrb;
  uint8_t nomiss;
  uint8_t rows_in_memory;     // second data pass
  uint8_t check_variables;    // 1 unless NOCHECKVAR; 0 without CHOICE= variables
  uint8_t fd_hessian;         // HESSFD, and always for types 2 to 5
  uint8_t hev;                // type 2
  uint8_t probit;             // type 5
  uint8_t output_follows;     // an OUTPUT statement follows this MODEL
  uint8_t randinit;
  uint8_t addrandom;
  uint8_t rank;
  uint8_t datascale;  // DATASCALE=INFNORM, never for a probit model
  uint8_t samescale;         // SAMESCALE, cleared under SPSCALE
  uint8_t spscale;
  uint8_t nchoice_layout;     // no CHOICE= variables, NCHOICE= gives the alternatives
  uint8_t own_nloptions;      // the model had its own NLOPTIONS statement
  uint8_t active_bounds_present;      // estimation: results
  uint8_t active_lincon_present; // estimation: results
};

// Fit statistics of the current model. The three five-statistic arrays and
// the measures live in one 200-byte block (25 doubles).
struct FitStats {
  double* measures;           // block doubles 0..9: goodness-of-fit measures
  double sse;
  double mse;
  double choice_sets;
  double model_ss;
  double total_ss;
  double sbc;
  double aic;
  double adj_total_ss;
  double response_uss;
  double r_square;
  double adj_r_square;
  double error_df;
  int32_t free_params;        // estimation
  int32_t xpx_rank;               // rank of the design (start statistics)
};

// Input and output of the GHK simulator of a probit model.
struct GhkState {
  uint8_t use_stored_uniforms;  // take the choice set's stored uniforms
  uint8_t want_gradient;        // simulation, per call
  uint8_t keep_state;           // write the generator state back into state
  int32_t draw_kind;            // DrawKind, 0 with stored uniforms
  int32_t dim;            // m = J - 1
  int32_t n_coef;
  int32_t n_std;
  int32_t n_corr;
  int32_t n_draws;           // R
  int32_t* halton_bases;        // J - 2
  double* lower;                // m
  double* upper;                // m
  double* upper_grad;          // m x P
  double* cov_square;           // m x m
  double* cov_square_grad;
  double* chol;           // m(m+1)/2, its Cholesky factor in place
  double* z;              // J - 2
  double* chol_grad;
  double* z_grad;             // (J - 2) x P
  double* prob_grad;            // P
  double* stored_uniforms;      // simulation, per call
  double* work;            // 2P
  double probability;
  double gen_state;                 // generator seed or Halton index
};

// The working state of the current model run, zero at the start of the
// MODEL statement's interpretation.
struct ModelState {
  double group_obs;
  double rows_used;
  double loglik;
  double null_loglik;             // likelihood: fit-statistics mode
  double fit_final_value;           // estimation
  double set_prob;                // likelihood/simulation: per-set probability
  double randinit_range;          // 1.0 when not given or 0
  double addrandom_range;
  int32_t row_count;          // 0 above 2147483647
  int32_t rows_used_int;
  int32_t n_draws;             // NSIMUL=
  int32_t seed;
  int32_t random_state;             // carried to the next statement
  int32_t halton_start;           // at most 500
  int32_t set_row_count;             // likelihood: rows in set_rows
  int32_t set_row_stride;             // likelihood: doubles per row there
  uint8_t data_scaled;       // estimation
  int32_t main_fit;               // estimation
  int32_t problem_n;              // estimation: parameters of the problem
  int32_t eval_model_type;              // ModelType being evaluated
  int32_t integration_method;              // IntegrateMethod
  int32_t laguerre_max_iter;      // GAUSSMAXIT=
  int32_t node_count;         // INTORDER=, 0 with HARDY
  int32_t addvalue_count;
  int32_t scale_count;            // free HEV scales
  int32_t linear_ec_count;        // linear coefficients plus error components
  int32_t regressor_count;        // p
  int32_t design_dim;             // 1 + h + p
  int32_t row_stride;              // values read per observation
  int32_t response_count;         // h
  int32_t id_list_count;          // always 0: rows never hold ID-list columns
  int32_t has_id;
  int32_t choice_cols;
  int32_t n_coef;           // p
  int32_t xpx_dim;
  int32_t initial_count;
  int32_t* active_lincon;  // estimation: results
  int32_t active_lincon_count;
  int32_t* active_bounds;
  int32_t param_count;            // K
  int32_t fixed_count;            // estimation
  int32_t max_format_width;       // widest display width of a named regressor
  int32_t alt_count;              // J, first data pass
  int32_t alt_capacity;
  int32_t n_std;
  int32_t n_corr;
  int32_t* alternatives;          // first data pass: the alternative codes
  int32_t* profile_cells;
  int32_t* mxl_kind_sizes;        // F, A, B, C (fifth not set)
  int32_t* draw_codes;             // CoefDist per regressor
  int32_t* std_alt;
  int32_t* corr_row;
  int32_t* corr_col;
  int32_t* scale_flags;
  int32_t* halton_bases;          // second data pass: mixed-logit bases
  int32_t* param_status_work;           // K int32
  double* set_rows;            // likelihood: J rows of the current choice set
  double* design_rows;             // one data row, or all rows held in memory
  double* pass_work;
  void* stored_draws;                    // draws held in memory
  double* laguerre_nodes;
  double* laguerre_weights;
  double* deriv_nodes;
  double* data_scales;
  char* param_names;             // K entries of 34 bytes: int16 length, 32 chars
  TextBuffer* column_names;        // ext_dim + 1
  TextBuffer* param_names_aligned;
  TextBuffer* response_names;     // h
  TextBuffer* choice_var_names;       // c, or 1 ("CHOICE") under NCHOICE=
  char* xpx_status;             // '0' per position at the start of each run
  uint8_t* pass_flags;
  double* addvalue_values;
  double* xpx_start;               // W doubles after crossproducts
  double* cp_vector;
  double* start_std_errors;
  double* std_corr;             // J(J+1)/2
  double* params;                 // 3K: vector, work, gradient
  double* start_vector;                // estimation
  double* prelim_solution;                // estimation
  int16_t cov_request_failed;          // estimation
  double* gradient;               // params + 2K
  double* covariance;                // packed K x K, then the covariance
  double* corrected_ss;
  double* uncorrected_ss;
  double* xpx;          // packed W x W, zeroed at the end of each run
  double* xpx_swept;
  double* pass_offdiag;
  double* pass_crossproducts;
  double* set_gradient;
  double* initial_values;
  double* outer_products;         // K(K+3)/2
  double* choice_freq;            // J
  void* bound_rows;                 // estimation
  GhkState* ghk_state;                  // probit only

  // Further fields of the estimation, likelihood and simulation services.
  int32_t name_slot_count;
  int32_t iterations;
  int32_t main_iterations;
  int32_t restart_iterations;
  int32_t active_constraint_total;
  double* cov_included;
  double* std_errors;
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
