// Records the optimisation bridge shares with the procedure through the
// pointers of NloBridge: the option block (which also carries the problem),
// the output settings and their holder, the results record with the current
// point, the packed matrix, and the iteration, limits, constraint and
// covariance records. Every offset a caller uses is fixed and asserted; the
// other words are the optimisation module's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/nlo_bridge.h"

// A 32-bit option word holding this value counts as not given; a double
// option counts as not given while its exponent bits are all ones.
inline constexpr int32_t NLO_NO_VALUE_OPTION = 19840926;

// 768 bytes, trivially copyable: the procedure keeps one copy per MODEL
// statement and copies it into the bridge's current block.
struct NloOptions {
  int32_t reserved_0x00;
  int32_t print_option;          // 0x04: 0..4 NOPRINT, PSUMMARY, PSHORT, PHISTORY, PALL
  uint8_t reserved_0x08[0x0B];
  uint8_t has_bounds;            // 0x13
  uint8_t has_constraints;       // 0x14
  uint8_t reserved_0x15;
  uint8_t maximize;              // 0x16: picks the default sign of objective_bound
  uint8_t reserved_0x17[0x09];
  int32_t derivative_kind;       // 0x20: NloDerivativeKind
  uint8_t reserved_0x24[0x0D];
  uint8_t derivative_kind_b;     // 0x31: the same as a byte
  uint8_t reserved_0x32[0x0A];
  int32_t block_kind;            // 0x3C: 1 normal, 2 refused
  uint8_t reserved_0x40[0x18];
  int32_t technique;             // 0x58: TECHNIQUE= code, 0 not given
  int32_t update;                // 0x5C: UPDATE= code
  int32_t line_search;           // 0x60: LINESEARCH= 1..8
  int32_t version;               // 0x64: VERSION=, stored without effect
  int32_t hescal;                // 0x68: HESCAL= 0..3
  int32_t min_iterations;        // 0x6C: MINITER=
  int32_t restart;               // 0x70: RESTART= of the conjugate gradients
  int32_t random;                // 0x74: RANDOM=, stored without effect
  int32_t n;                     // 0x78: parameter count
  int32_t option_7c;             // 0x7C: iteration-history interval; 0 not given
  int32_t damp_step_given;       // 0x80: DAMPSTEP
  int32_t inhessian_given;       // 0x84: INHESSIAN
  int32_t diahes;                // 0x88: DIAHES
  int32_t nomiss;                // 0x8C: NOMISS, stored without effect
  int32_t constraint_count;      // 0x90: equality plus inequality constraints
  int32_t equality_count;        // 0x94: equality constraints, first
  int32_t max_step_iterations;   // 0x98: iterations MAXSTEP= covers
  uint8_t reserved_0x9c[0x08];
  int32_t flag_a4;               // 0xA4: written by the procedure, not read
  int32_t flag_a8;               // 0xA8: written by the procedure, not read
  int32_t count_absfconv;        // 0xAC: successive iterations each criterion must hold
  int32_t count_absgconv;        // 0xB0
  int32_t count_absxconv;        // 0xB4
  int32_t count_fconv2;          // 0xB8
  int32_t count_fconv;           // 0xBC
  int32_t count_gconv2;          // 0xC0
  int32_t count_gconv;           // 0xC4
  int32_t count_xconv;           // 0xC8
  uint8_t reserved_0xcc[0x04];
  double max_iterations;         // 0xD0: MAXITER=
  double max_iterations_2;       // 0xD8: second MAXITER= number, stored without effect
  double max_function_calls;     // 0xE0: MAXFUNC=
  double max_time;               // 0xE8: MAXTIME= seconds
  double inf_step;               // 0xF0: INFSTEP=
  double damp_step;              // 0xF8: DAMPSTEP= factor
  double ls_precision;           // 0x100: LSPRECISION=
  double absxconv;               // 0x108: ABSXCONV=
  double fconv2;                 // 0x110: FCONV2=
  double gconv2;                 // 0x118: GCONV2=
  double xconv;                  // 0x120: XCONV=
  double fsize;                  // 0x128: FSIZE=
  double xsize;                  // 0x130: XSIZE=
  double max_step;               // 0x138: MAXSTEP=
  double singular;               // 0x140: SINGULAR=
  double objective_bound;        // 0x148: ABSCONV=
  double instep;                 // 0x150: INSTEP=
  double asingular;              // 0x158: ASINGULAR=
  double tol_160;                // 0x160: GCONV=
  double tol_168;                // 0x168: ABSFCONV=
  double msingular;              // 0x170: MSINGULAR=
  double vsingular;              // 0x178: VSINGULAR=
  double tol_180;                // 0x180: ABSGCONV=
  double lc_deact;               // 0x188: LCDEACT=
  double lc_singular;            // 0x190: LCSINGULAR=
  double cov_fuzz;               // 0x198: COVFUZZ=
  double inhessian;              // 0x1A0: INHESSIAN= value
  uint8_t reserved_0x1a8[0x18];
  double tol_1c0;                // 0x1C0: LCEPSILON=
  uint8_t reserved_0x1c8[0x18];
  double* start;                 // 0x1E0: n start values; the current point itself
  uint8_t reserved_0x1e8[0x30];
  double* lower;                 // 0x218: with has_bounds
  double* upper;                 // 0x220: with has_bounds
  uint8_t reserved_0x228[0x08];
  void* user_data;               // 0x230: the procedure context
  uint8_t reserved_0x238[0x40];
  int32_t cov_phase;             // 0x278: covariance phase
  int32_t print_flag_27c;        // 0x27C: bit 0 PLONG, bit 1 PHISTPARMS
  double tol_280;                // 0x280: FCONV=
  uint8_t reserved_0x288[0x60];
  void* param_names;             // 0x2E8: 34-byte entries: int16 length, 32 characters
  uint8_t reserved_0x2f0[0x10];
};
static_assert(offsetof(NloOptions, print_option) == 0x04);
static_assert(offsetof(NloOptions, has_bounds) == 0x13);
static_assert(offsetof(NloOptions, has_constraints) == 0x14);
static_assert(offsetof(NloOptions, maximize) == 0x16);
static_assert(offsetof(NloOptions, derivative_kind) == 0x20);
static_assert(offsetof(NloOptions, derivative_kind_b) == 0x31);
static_assert(offsetof(NloOptions, block_kind) == 0x3C);
static_assert(offsetof(NloOptions, technique) == 0x58);
static_assert(offsetof(NloOptions, update) == 0x5C);
static_assert(offsetof(NloOptions, line_search) == 0x60);
static_assert(offsetof(NloOptions, version) == 0x64);
static_assert(offsetof(NloOptions, hescal) == 0x68);
static_assert(offsetof(NloOptions, min_iterations) == 0x6C);
static_assert(offsetof(NloOptions, restart) == 0x70);
static_assert(offsetof(NloOptions, random) == 0x74);
static_assert(offsetof(NloOptions, n) == 0x78);
static_assert(offsetof(NloOptions, option_7c) == 0x7C);
static_assert(offsetof(NloOptions, damp_step_given) == 0x80);
static_assert(offsetof(NloOptions, inhessian_given) == 0x84);
static_assert(offsetof(NloOptions, diahes) == 0x88);
static_assert(offsetof(NloOptions, nomiss) == 0x8C);
static_assert(offsetof(NloOptions, constraint_count) == 0x90);
static_assert(offsetof(NloOptions, equality_count) == 0x94);
static_assert(offsetof(NloOptions, max_step_iterations) == 0x98);
static_assert(offsetof(NloOptions, flag_a4) == 0xA4);
static_assert(offsetof(NloOptions, flag_a8) == 0xA8);
static_assert(offsetof(NloOptions, count_absfconv) == 0xAC);
static_assert(offsetof(NloOptions, count_absgconv) == 0xB0);
static_assert(offsetof(NloOptions, count_absxconv) == 0xB4);
static_assert(offsetof(NloOptions, count_fconv2) == 0xB8);
static_assert(offsetof(NloOptions, count_fconv) == 0xBC);
static_assert(offsetof(NloOptions, count_gconv2) == 0xC0);
static_assert(offsetof(NloOptions, count_gconv) == 0xC4);
static_assert(offsetof(NloOptions, count_xconv) == 0xC8);
static_assert(offsetof(NloOptions, max_iterations) == 0xD0);
static_assert(offsetof(NloOptions, max_iterations_2) == 0xD8);
static_assert(offsetof(NloOptions, max_function_calls) == 0xE0);
static_assert(offsetof(NloOptions, max_time) == 0xE8);
static_assert(offsetof(NloOptions, inf_step) == 0xF0);
static_assert(offsetof(NloOptions, damp_step) == 0xF8);
static_assert(offsetof(NloOptions, ls_precision) == 0x100);
static_assert(offsetof(NloOptions, absxconv) == 0x108);
static_assert(offsetof(NloOptions, fconv2) == 0x110);
static_assert(offsetof(NloOptions, gconv2) == 0x118);
static_assert(offsetof(NloOptions, xconv) == 0x120);
static_assert(offsetof(NloOptions, fsize) == 0x128);
static_assert(offsetof(NloOptions, xsize) == 0x130);
static_assert(offsetof(NloOptions, max_step) == 0x138);
static_assert(offsetof(NloOptions, singular) == 0x140);
static_assert(offsetof(NloOptions, objective_bound) == 0x148);
static_assert(offsetof(NloOptions, instep) == 0x150);
static_assert(offsetof(NloOptions, asingular) == 0x158);
static_assert(offsetof(NloOptions, tol_160) == 0x160);
static_assert(offsetof(NloOptions, tol_168) == 0x168);
static_assert(offsetof(NloOptions, msingular) == 0x170);
static_assert(offsetof(NloOptions, vsingular) == 0x178);
static_assert(offsetof(NloOptions, tol_180) == 0x180);
static_assert(offsetof(NloOptions, lc_deact) == 0x188);
static_assert(offsetof(NloOptions, lc_singular) == 0x190);
static_assert(offsetof(NloOptions, cov_fuzz) == 0x198);
static_assert(offsetof(NloOptions, inhessian) == 0x1A0);
static_assert(offsetof(NloOptions, tol_1c0) == 0x1C0);
static_assert(offsetof(NloOptions, start) == 0x1E0);
static_assert(offsetof(NloOptions, lower) == 0x218);
static_assert(offsetof(NloOptions, upper) == 0x220);
static_assert(offsetof(NloOptions, user_data) == 0x230);
static_assert(offsetof(NloOptions, cov_phase) == 0x278);
static_assert(offsetof(NloOptions, print_flag_27c) == 0x27C);
static_assert(offsetof(NloOptions, tol_280) == 0x280);
static_assert(offsetof(NloOptions, param_names) == 0x2E8);
static_assert(sizeof(NloOptions) == 768);

// Bits of NloOptions.print_flag_27c.
inline constexpr int32_t NLO_PRINT_LONG = 0x1;
inline constexpr int32_t NLO_PRINT_HISTPARMS = 0x2;

// Slots of NloOutput.table_names: (offset - 0x150) / 8.
enum NloTableSlot : int {
  NLO_TABLE_CORRB = 1,                          // 0x158
  NLO_TABLE_CONVERGENCE_STATUS = 2,             // 0x160
  NLO_TABLE_COVB = 4,                           // 0x170
  NLO_TABLE_INPUT_OPTIONS = 12,                 // 0x1B0
  NLO_TABLE_ITER_HIST = 15,                     // 0x1C8
  NLO_TABLE_ITER_START = 16,                    // 0x1D0
  NLO_TABLE_ITER_STOP = 17,                     // 0x1D8
  NLO_TABLE_LAGRANGE = 25,                      // 0x218
  NLO_TABLE_LINCON = 26,                        // 0x220
  NLO_TABLE_LINCON_DEL = 27,                    // 0x228
  NLO_TABLE_LINCON_SOL = 28,                    // 0x230: also the active-constraint table
  NLO_TABLE_PARAMETER_ESTIMATES_START = 33,     // 0x258
  NLO_TABLE_PARAMETER_ESTIMATES_RESULTS = 34,   // 0x260
  NLO_TABLE_PROBLEM_DESCRIPTION = 35,           // 0x268
  NLO_TABLE_PROJ_GRAD = 36,                     // 0x270
  NLO_TABLE_SLOTS = 44,
};

struct NloOutput {
  int32_t reserved_0x00;
  int32_t print_level;             // 0x04: 1 quiet, 2 iteration tables
  int32_t reserved_0x08;
  int32_t request_flags;           // 0x0C: bit 0: no notes on limits
  uint8_t reserved_0x10[0x1C];
  int32_t quiet;                   // 0x2C: 1 = the bridge prints nothing
  uint8_t reserved_0x30[0x20];
  int32_t callback_state;          // 0x50: written by the callbacks
  uint8_t reserved_0x54[0x58];
  int32_t setting_ac;              // 0xAC: written by the results step
  uint8_t reserved_0xb0[0x10];
  void* manager;                   // 0xC0: the table-output manager
  uint8_t reserved_0xc8[0x88];
  const char* table_names[NLO_TABLE_SLOTS];  // 0x150..0x2AF
  uint8_t reserved_0x2b0[0x08];
  char product_name[32];           // 0x2B8: not terminated, rest zero
  int32_t product_length;          // 0x2D8
  char procedure_name[32];         // 0x2DC: not terminated, rest zero
  int32_t procedure_length;        // 0x2FC
};
static_assert(offsetof(NloOutput, print_level) == 0x04);
static_assert(offsetof(NloOutput, request_flags) == 0x0C);
static_assert(offsetof(NloOutput, quiet) == 0x2C);
static_assert(offsetof(NloOutput, callback_state) == 0x50);
static_assert(offsetof(NloOutput, setting_ac) == 0xAC);
static_assert(offsetof(NloOutput, manager) == 0xC0);
static_assert(offsetof(NloOutput, table_names) == 0x150);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_CORRB == 0x158);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_CONVERGENCE_STATUS == 0x160);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_COVB == 0x170);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_INPUT_OPTIONS == 0x1B0);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_ITER_HIST == 0x1C8);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_ITER_START == 0x1D0);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_ITER_STOP == 0x1D8);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_LAGRANGE == 0x218);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_LINCON == 0x220);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_LINCON_DEL == 0x228);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_LINCON_SOL == 0x230);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_PARAMETER_ESTIMATES_START == 0x258);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_PARAMETER_ESTIMATES_RESULTS == 0x260);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_PROBLEM_DESCRIPTION == 0x268);
static_assert(offsetof(NloOutput, table_names) + 8 * NLO_TABLE_PROJ_GRAD == 0x270);
static_assert(offsetof(NloOutput, product_name) == 0x2B8);
static_assert(offsetof(NloOutput, product_length) == 0x2D8);
static_assert(offsetof(NloOutput, procedure_name) == 0x2DC);
static_assert(offsetof(NloOutput, procedure_length) == 0x2FC);
static_assert(sizeof(NloOutput) == 0x300);

// The holder's second record: the constraint labels for the bridge's tables.
struct NloLabelRecord {
  int32_t label_count;        // 0x00
  uint8_t reserved_0x04[4];
  void* constraint_labels;    // 0x08: 34-byte entries: int16 length, 32 characters
};
static_assert(offsetof(NloLabelRecord, constraint_labels) == 0x08);
static_assert(sizeof(NloLabelRecord) == 0x10);

struct NloOutputHolder {
  uint8_t reserved_0x00[0x10];
  NloOutput* output;          // 0x10
  NloLabelRecord* labels;     // 0x18
};
static_assert(offsetof(NloOutputHolder, output) == 0x10);
static_assert(offsetof(NloOutputHolder, labels) == 0x18);
static_assert(sizeof(NloOutputHolder) == 0x20);

struct NloPoint {
  int32_t n;                  // 0x00: parameter count
  uint8_t reserved_0x04[0x34];
  double objective;           // 0x38: objective at the current point; DBL_MAX when not finite
  double* gradient;           // 0x40: n doubles
  uint8_t reserved_0x48[0x08];
  void* user_data;            // 0x50: the procedure context
};
static_assert(offsetof(NloPoint, n) == 0x00);
static_assert(offsetof(NloPoint, objective) == 0x38);
static_assert(offsetof(NloPoint, gradient) == 0x40);
static_assert(offsetof(NloPoint, user_data) == 0x50);
static_assert(sizeof(NloPoint) == 0x58);

// A packed symmetric matrix: lower triangle row by row.
struct NloMatrix {
  int32_t count;              // 0x00: n(n+1)/2
  uint8_t reserved_0x04[0x14];
  double* packed;             // 0x18
};
static_assert(offsetof(NloMatrix, count) == 0x00);
static_assert(offsetof(NloMatrix, packed) == 0x18);
static_assert(sizeof(NloMatrix) == 0x20);

struct NloIterationState {
  int32_t objective_calls;    // 0x00: counted by the objective callback
  int32_t gradient_calls;     // 0x04: counted by the gradient callback
  int32_t hessian_calls;      // 0x08: counted by the Hessian callback
  int32_t eval_mark;          // 0x0C: set by every objective evaluation
  double final_value;         // 0x10: largest absolute gradient entry at the solution
  double iterations_done;     // 0x18
  double* current_point;      // 0x20: the start vector the run iterates in
  double* best_point;         // 0x28: n doubles
  double* objective_cell;     // 0x30: receives every objective value
  int32_t difference_calls;   // 0x38: gradient calls the module made for differences
  int32_t technique;          // 0x3C: the technique code bridge_setup chose, which its runs use
  double objective_value;     // 0x40: what objective_cell points at
  uint8_t reserved_0x48[0x1D8];
  int32_t* active_index;      // 0x220: max(n, constraint count, 1) entries
  int32_t active_count;       // 0x228
  uint8_t reserved_0x22c[0x04];
};
static_assert(offsetof(NloIterationState, objective_calls) == 0x00);
static_assert(offsetof(NloIterationState, gradient_calls) == 0x04);
static_assert(offsetof(NloIterationState, hessian_calls) == 0x08);
static_assert(offsetof(NloIterationState, eval_mark) == 0x0C);
static_assert(offsetof(NloIterationState, final_value) == 0x10);
static_assert(offsetof(NloIterationState, iterations_done) == 0x18);
static_assert(offsetof(NloIterationState, current_point) == 0x20);
static_assert(offsetof(NloIterationState, best_point) == 0x28);
static_assert(offsetof(NloIterationState, objective_cell) == 0x30);
static_assert(offsetof(NloIterationState, difference_calls) == 0x38);
static_assert(offsetof(NloIterationState, technique) == 0x3C);
static_assert(offsetof(NloIterationState, objective_value) == 0x40);
static_assert(offsetof(NloIterationState, active_index) == 0x220);
static_assert(offsetof(NloIterationState, active_count) == 0x228);
static_assert(sizeof(NloIterationState) == 0x230);

struct NloLimits {
  double iteration_limit;     // 0x00: read at every run; a restart writes ADDMAXIT here
};
static_assert(offsetof(NloLimits, iteration_limit) == 0x00);
static_assert(sizeof(NloLimits) == 0x08);

struct NloConstraintState {
  uint8_t bounds_present;     // 0x00
  uint8_t reserved_0x01[0x07];
  double* lower;              // 0x08: n doubles
  double* upper;              // 0x10: n doubles
  uint8_t reserved_0x18[0xD0];
  double* multipliers;        // 0xE8: max(n, constraint count, 1) doubles
  uint8_t reserved_0xf0[0x64];
  int32_t active_lincon_total;  // 0x154
  int32_t active_bound_total;   // 0x158
  uint8_t reserved_0x15c[0x04];
  char* param_status_chars;     // 0x160: n characters, '0' dependent
  int32_t* param_status_work;   // 0x168: n int32
};
static_assert(offsetof(NloConstraintState, bounds_present) == 0x00);
static_assert(offsetof(NloConstraintState, lower) == 0x08);
static_assert(offsetof(NloConstraintState, upper) == 0x10);
static_assert(offsetof(NloConstraintState, multipliers) == 0xE8);
static_assert(offsetof(NloConstraintState, active_lincon_total) == 0x154);
static_assert(offsetof(NloConstraintState, active_bound_total) == 0x158);
static_assert(offsetof(NloConstraintState, param_status_chars) == 0x160);
static_assert(offsetof(NloConstraintState, param_status_work) == 0x168);
static_assert(sizeof(NloConstraintState) == 0x170);

struct NloCovarianceSettings {
  uint8_t reserved_0x00[0x40];
  int32_t covariance_kind;    // 0x40: NloCovarianceKind
  uint8_t reserved_0x44[0x04];
  int64_t setting_48;         // 0x48
  int32_t setting_50;         // 0x50
  uint8_t reserved_0x54[0x0C];
  uint8_t setting_60;         // 0x60
  uint8_t setting_61;         // 0x61
  uint8_t reserved_0x62[0x2E];
  double observation_count;   // 0x90
  uint8_t reserved_0x98[0x50];
  double* std_errors;         // 0xE8: n doubles after the covariance request
};
static_assert(offsetof(NloCovarianceSettings, covariance_kind) == 0x40);
static_assert(offsetof(NloCovarianceSettings, setting_48) == 0x48);
static_assert(offsetof(NloCovarianceSettings, setting_50) == 0x50);
static_assert(offsetof(NloCovarianceSettings, setting_60) == 0x60);
static_assert(offsetof(NloCovarianceSettings, setting_61) == 0x61);
static_assert(offsetof(NloCovarianceSettings, observation_count) == 0x90);
static_assert(offsetof(NloCovarianceSettings, std_errors) == 0xE8);
static_assert(sizeof(NloCovarianceSettings) == 0xF0);

struct NloResults {
  uint8_t reserved_0x00[0x68];
  NloPoint* point;                    // 0x68
  NloConstraintState* bound_state;    // 0x70
  NloLimits* limits;                  // 0x78
  uint8_t reserved_0x80[0x10];
  NloIterationState* eval_state;      // 0x90
  NloCovarianceSettings* cov_state;   // 0x98
  NloMatrix* matrix;                  // 0xA0
  uint8_t reserved_0xa8[0x0C];
  int32_t request;                    // 0xB4: request code for bridge_request
};
static_assert(offsetof(NloResults, point) == 0x68);
static_assert(offsetof(NloResults, bound_state) == 0x70);
static_assert(offsetof(NloResults, limits) == 0x78);
static_assert(offsetof(NloResults, eval_state) == 0x90);
static_assert(offsetof(NloResults, cov_state) == 0x98);
static_assert(offsetof(NloResults, matrix) == 0xA0);
static_assert(offsetof(NloResults, request) == 0xB4);
static_assert(sizeof(NloResults) == 0xB8);
