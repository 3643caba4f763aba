// The records that carry one MODEL statement through its run in a BY group:
// ModelOptions (one per step), ModelFlags, ModelState, FitStats and, for a
// probit model, GhkState (all four from the per-model pool). Plain structs:
// nothing outside the module reads their bytes. The MODEL statement's
// interpretation fills most fields; fields marked "estimation",
// "likelihood" or "simulation" are only declared here and belong to those
// services, which set and read them.
#pragma once
#include <cstdint>

#include "core/param_table.h"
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

// Mixed-logit kind of one regressor's coefficient (ModelState.draw_codes).
enum CoefDist : int32_t {
  COEF_FIXED = 0,
  COEF_NORMAL = 1,
  COEF_UNIFORM = 2,
  COEF_LOGNORMAL = 3,
};

// Gauss–Laguerre or the adaptive integrator (ModelState.integration_method).
enum IntegrateMethod : int32_t {
  INTEGRATE_LAGUERRE = 1,
  INTEGRATE_HARDY = 2,
};

// One per step, from the procedure allocator. Every MODEL statement
// rewrites its own option fields; the estimation switches keep what the
// estimation services left in them.
struct ModelOptions {
  double converge;
  double singular;           // SINGULAR=, at least 1.1368683772161608e-13
  double objective;          // estimation: current objective value
  int32_t est_method;        // EstMethod, always EST_ML
  int32_t model_type;        // ModelType
  int32_t draw_storage;      // DrawStorage, set by the second data pass
  int32_t draw_kind;         // DrawKind, RANDNUM=
  int32_t max_iter;
  int32_t update;            // UPDTE=: 1 BFGS, 2 DFP
  int32_t covest;            // CovEst
  int32_t opt_method;        // OPTMETHOD=: 1 QUANEW, 2 TRUREG, 3 NEWRAP
  int32_t technique;         // optimiser technique code chosen for the model
  int32_t accumulate_outer;  // estimation: accumulate per-set gradient products
  int32_t eval_mode;         // estimation: 1 while fit statistics are computed
  int32_t nl_level_work;     // likelihood: nested-logit level worked on
  int32_t add_max_iter;      // ADDMAXIT=
  uint8_t predict;           // estimation: 1 while prediction records are written
  uint8_t debug;             // procedure statement DEBUG
  uint8_t covout;            // procedure statement COVOUT, cleared without OUTEST=
  uint8_t nl_branch_flag;    // likelihood
  uint8_t opt_method_given;
};

// One byte per switch of the current model, all 0 when the MODEL
// statement's interpretation starts.
struct ModelFlags {
  uint8_t covout;
  uint8_t debug;
  uint8_t noint;                  // always 1: the design has no intercept column
  uint8_t print;                  // 1 unless NOPRINT
  uint8_t itprint;
  uint8_t restart;
  uint8_t covb;
  uint8_t corrb;
  uint8_t nomiss;
  uint8_t rows_in_memory;         // second data pass
  uint8_t check_variables;        // 1 unless NOCHECKVAR; 0 without CHOICE= variables
  uint8_t fd_hessian;             // HESSFD, and always for types 2 to 5
  uint8_t hev;                    // type 2
  uint8_t probit;                 // type 5
  uint8_t output_follows;         // an OUTPUT statement follows this MODEL
  uint8_t randinit;
  uint8_t addrandom;
  uint8_t rank;
  uint8_t datascale;              // DATASCALE=INFNORM, never for a probit model
  uint8_t samescale;              // SAMESCALE, cleared under SPSCALE
  uint8_t spscale;
  uint8_t nchoice_layout;         // no CHOICE= variables, NCHOICE= gives the alternatives
  uint8_t own_nloptions;          // the model had its own NLOPTIONS statement
  uint8_t active_bounds_present;  // estimation: results
  uint8_t active_lincon_present;  // estimation: results
};

// Fit statistics of the current model. The goodness-of-fit measures live in
// a 200-byte block (25 doubles).
struct FitStats {
  double* measures;      // block doubles 0..9: goodness-of-fit measures
  double sse;
  double mse;
  double choice_sets;
  double model_ss;
  double total_ss;       // start statistics: the response's corrected sum of squares
  double sbc;
  double aic;
  double adj_total_ss;   // the total sum of squares of the adjusted R-square
  double response_uss;   // the response's uncorrected sum of squares (exact-fit test)
  double r_square;
  double adj_r_square;
  double error_df;       // choice_sets - free_params
  int32_t free_params;   // estimation
  int32_t xpx_rank;      // rank of the design (start statistics)
  // The last pass with fit statistics: choice sets whose chosen alternative
  // it gave a probability numerically 1.
  double certain_sets;
};

// Input and output of the GHK simulator of a probit model. m = dim,
// P = the parameters differentiated (n_coef + n_std + n_corr).
// The GHK simulator runs this many replications side by side where the
// model set-up gave its state lane_work.
inline constexpr int32_t kGhkLanes = 4;

struct GhkState {
  uint8_t use_stored_uniforms;  // take the choice set's stored uniforms
  uint8_t want_gradient;        // simulation, per call
  uint8_t keep_state;           // write the generator state back into gen_state
  int32_t draw_kind;            // DrawKind, 0 with stored uniforms
  int32_t dim;                  // m = J - 1
  int32_t n_coef;               // p
  int32_t n_std;                // J - unit variances
  int32_t n_corr;               // (J - 1)(J - 2) / 2
  int32_t n_draws;              // R
  int32_t* halton_bases;        // J - 2
  double* lower;                // m
  double* upper;                // m
  double* upper_grad;           // m x P
  double* cov_square;           // m x m
  double* cov_square_grad;      // m x m x (n_std + n_corr)
  double* chol;                 // m(m+1)/2, its Cholesky factor in place
  double* z;                    // J - 2
  double* chol_grad;            // m(m+1)/2 x (n_std + n_corr)
  double* z_grad;               // (J - 2) x P
  double* prob_grad;            // P
  double* stored_uniforms;      // simulation, per call
  double* work;                 // 2P
  double* lane_work;            // kGhkLanes x ((J - 2)(P + 2) + 2P), or null: no lanes
  double probability;
  double gen_state;             // generator seed or Halton index
};

// Bytes of one counted label: an int16 length, then up to 32 characters. The
// entries of ModelState.param_names and the optimiser's constraint labels
// share this layout.
inline constexpr int32_t kParamNameEntry = 34;

// The working state of the current model run, zero at the start of the
// MODEL statement's interpretation. Dimensions: h responses, p regressors,
// c CHOICE= variables, e error components, J alternatives, K parameters,
// d = design_dim, W = max(design_dim, xpx_dim).
struct ModelState {
  double group_obs;                  // observations read in the BY group
  double rows_used;
  double loglik;
  double null_loglik;                // likelihood: fit-statistics mode
  double fit_final_value;            // estimation
  double set_prob;                   // likelihood/simulation: per-set probability
  double randinit_range;             // 1.0 when not given or 0
  double addrandom_range;
  int32_t row_count;                 // group_obs, 0 above 2147483647
  int32_t rows_used_int;
  int32_t n_draws;                   // R = NSIMUL=
  int32_t seed;
  int32_t random_state;              // carried to the next statement
  int32_t halton_start;              // at most 500
  int32_t set_row_count;             // likelihood: rows in set_rows, at most J
  int32_t set_row_stride;            // likelihood: doubles per row there, row_stride
  uint8_t data_scaled;               // estimation
  int32_t main_fit;                  // estimation
  int32_t problem_n;                 // estimation: parameters of the problem, K (n_coef in the preliminary fit)
  int32_t eval_model_type;           // ModelType being evaluated
  int32_t integration_method;        // IntegrateMethod
  int32_t laguerre_max_iter;         // GAUSSMAXIT=
  int32_t node_count;                // INTORDER= nodes, 0 with HARDY
  int32_t addvalue_count;            // ADDVALUE= values
  int32_t scale_count;               // free HEV scales: J - 1, or J - the unit scales
  int32_t linear_ec_count;           // p, or p + e for a mixed logit
  int32_t regressor_count;           // p
  int32_t design_dim;                // d = 1 + h + p
  int32_t row_stride;                // values read per observation: d + has_id + c + e
  int32_t response_count;            // h
  int32_t id_list_count;             // always 0: rows never hold ID-list columns
  int32_t has_id;
  int32_t choice_cols;               // c
  int32_t n_coef;                    // p + 1 - noint
  int32_t xpx_dim;                   // d; d + J for HEV; K + 1 for NL; d + the extra parameters for MXL and MNP
  int32_t initial_count;             // INITIAL= values, at most K
  int32_t* active_lincon;            // estimation: results, active_lincon_count
  int32_t active_lincon_count;
  int32_t* active_bounds;            // estimation: results
  int32_t param_count;               // K: p; p + J for HEV; the tree's count for NL; p + the extra parameters
  int32_t fixed_count;               // estimation
  int32_t max_format_width;          // widest display width of a named regressor
  int32_t alt_count;                 // J, first data pass
  int32_t alt_capacity;              // entries alternatives holds
  int32_t n_std;                     // J - unit variances
  int32_t n_corr;                    // (J - 1)(J - 2) / 2
  int32_t* alternatives;             // first data pass: the alternative codes, alt_capacity
  int32_t* profile_cells;            // max(h, c, NL levels)
  int32_t* mxl_kind_sizes;           // 5: F, A, B, C (fifth not set)
  int32_t* draw_codes;               // p: CoefDist per regressor
  int32_t* std_alt;                  // n_std
  int32_t* corr_row;                 // n_corr
  int32_t* corr_col;                 // n_corr
  int32_t* scale_flags;              // linear_ec_count
  int32_t* halton_bases;             // second data pass: mixed-logit bases, one per drawn coefficient
  int32_t* param_status_work;        // K
  double* set_rows;                  // likelihood: J x set_row_stride, the rows of the current choice set
  double* design_rows;               // row_stride + 1: one data row, or all rows held in memory
  double* pass_work;                 // max(W + 2, row_stride + 1)
  void* stored_draws;                // draws held in memory
  double* laguerre_nodes;            // node_count
  double* laguerre_weights;          // node_count
  double* deriv_nodes;               // node_count: the nodes of the derivatives
  double* data_scales;               // linear_ec_count
  char* param_names;                 // K entries of kParamNameEntry bytes
  TextBuffer* column_names;          // xpx_dim + 1
  // The parameters as the kind's layout makes them (names, estimate
  // positions, starts, bounds, scaling), from the per-model pool; filled
  // with the names but for a type whose parameters follow its tree.
  ParamTable param_table;
  TextBuffer* param_names_aligned;   // xpx_dim + 1
  TextBuffer* response_names;        // h; [0] the dependent variable's name
  TextBuffer* choice_var_names;      // c, or 1 ("CHOICE") under NCHOICE=
  char* xpx_status;                  // xpx_dim + 1: '0' per position at the start of each run
  uint8_t* pass_flags;               // d - 1
  double* addvalue_values;           // addvalue_count
  double* xpx_start;                 // W, after xpx in its block
  double* cp_vector;                 // W + 1
  double* start_std_errors;          // W: standard errors of the start regression
  double* std_corr;                  // J(J+1)/2
  double* params;                    // 3K: vector, work, gradient
  double* start_vector;              // estimation: problem_n
  double* prelim_solution;           // estimation: n_coef
  int16_t cov_request_failed;        // estimation
  double* gradient;                  // K, at params + 2K
  double* covariance;                // K(K+1)/2: the Hessian's array, then the covariance
  double* corrected_ss;              // W: corrected sums of squares of the columns
  double* uncorrected_ss;            // W: uncorrected sums of squares (1 past d)
  double* xpx;                       // W(W+1)/2, packed, zeroed at the end of each run
  double* xpx_swept;                 // W(W+1)/2: xpx after the sweep
  double* pass_offdiag;              // d(d-1)/2
  double* pass_crossproducts;        // d(d+1)/2
  double* set_gradient;              // K
  double* initial_values;            // initial_count
  double* outer_products;            // K(K+3)/2
  double* choice_freq;               // J (the tree's alternatives for NL)
  void* bound_rows;                  // estimation
  GhkState* ghk_state;               // probit only

  // Further fields of the estimation, likelihood and simulation services.
  int32_t name_slot_count;
  int32_t iterations;
  int32_t main_iterations;
  int32_t restart_iterations;
  int32_t active_constraint_total;
  double* cov_included;
  double* std_errors;                // max(problem_n, 1)
  int32_t print_fit;
  char gof_label[25];
  char gof_formula[35];
  LikWork* lik_work;                 // likelihood: work vectors of the run (lik/lik_frame.h)
  HevWork* hev_work;                 // likelihood: HEV work arrays of the run (lik/lik_hev_set.h)
  LikNlLayout* nl_layout;            // likelihood: the nest tree's layout of the run (lik/lik_nl_sets.h)
  // estimation: the COVEST matrix of the fit (packed), then its
  // generalised inverse; `covariance` holds the optimiser's covariance.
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
