// The choice-set frame that every likelihood of the procedure runs on: one
// pass over the current BY group's rows (held in memory, or read from the
// input data set), the usable-row test, the grouping of consecutive usable
// rows with equal key into choice sets, the chosen-row test, and the
// prediction file. A model plugs in what is its own through LikModel: what
// it does when a set closes (probability, clamp, statistics, records,
// derivatives), whether the response takes part in the usable-row test,
// whether set rows must be copies it may rewrite, how many key values are
// tested, and optionally its own utility. The null-model term, a recount
// of the choice sets and the reset of its results are the model's too. The
// frame's loop is the same for all of them.
#pragma once
#include <cstdint>

#include "num/num_expow.h"

struct ProcContext;
struct HostFile;

// The work vectors of one model run, taken from the per-model pool by the
// first pass that needs them and kept for the run: no pass allocates.
struct LikWork {
  int32_t alt_capacity;   // J
  int32_t n;              // doubles in mean and deviation
  double* utilities;      // J: utilities of the open set
  double* exp_utilities;  // J: exp(V_j) of the current set
  const double** rows;    // J: design part x of each row of the open set
  double* mean;           // n
  double* deviation;      // n
  int64_t pass_count;     // passes of the frame over the data in this run
  // A set's rows as one block of n doubles each, one weight per row.
  double* row_block;      // J·n
  double* row_weights;    // J
};

// The work vectors of the current model run, with room for n doubles in
// mean and deviation (grown only when a later problem needs more).
LikWork* lik_work(ProcContext* ctx, int32_t n);
// The same with room for alts rows per set (0: ModelState alt_count).
LikWork* lik_work_alts(ProcContext* ctx, int32_t n, int32_t alts);

// One pass as the model sees it.
struct LikPass {
  ProcContext* ctx;
  LikWork* work;
  const double* b;        // the parameter vector
  const double* scales;   // one divisor per design column when scaled, else NULL
  HostFile* prediction_file;  // when the pass writes prediction records
  int32_t L;              // length of the design part x
  int32_t key_offset;     // key relative to x; the response is x[L]
  int32_t alt_count;      // J: the most rows a set holds
  uint8_t fit_statistics; // eval_mode is not EVAL_PLAIN
  uint8_t predict;        // the prediction pass of a routine that writes records
  uint8_t accumulate_outer;
  // The set being closed.
  int32_t n;              // its rows, at most J
  int32_t chosen;         // its chosen row (the last that passed the test), -1 for none
  const double** x;       // work->rows: x of row j of the set
  double* utilities;      // work->utilities: V_j of row j
  // The set's decision maker: its ordinal (from 0) among the runs of rows
  // with one key value that pass the usable-row test without its response
  // condition, the runs the simulation draws are made for; a set takes the
  // ordinal of its first row, so every pass finds the same block for it.
  int64_t draw_block;
  // At the end of the pass: the runs seen, one past the last ordinal.
  int64_t draw_blocks;
  // Results.
  double loglik;          // starts at 0
  uint8_t completed;      // every set closed, whether or not loglik is finite
};

struct LikModel {
  // Called once per closed set (n >= 1): 0 to go on, 1 to fail the pass.
  int32_t (*close_set)(LikPass* pass, void* data);
  // The utility of a joining row; NULL for x'b (x'(b/s) when scaled).
  double (*utility)(const LikPass* pass, const double* x, void* data);
  void* data;
  // The usable-row test also requires a non-NaN response (outside the
  // prediction pass for log-likelihoods; always for derivatives).
  uint8_t test_response;
  // The routine honours the predict switch: it writes prediction records,
  // and its prediction pass checks set sizes with message 688/348.
  uint8_t writes_predictions;
  // Set rows are copies in ModelState.set_rows (room for J rows), also
  // in memory mode, where they otherwise stay in place (models that rewrite
  // response values).
  uint8_t copy_rows;
  // Key values tested, counted from the key; 0 for the frame's own count
  // (1 under NCHOICE=, else the key and the alternative value).
  int32_t key_count;
  // Doubles the model needs in mean and deviation (its parameter count).
  int32_t work_n;
  // J, the most rows a set holds, when the model has its own count (a
  // nested logit's tree); 0 for ModelState alt_count.
  int32_t alt_count;
  // Further columns of the usable-row test, counted from x (0 for none):
  // the mixed logit's error components.
  int32_t tested_offset;
  int32_t tested_count;
  // What the pass forms (kLikValue, kLikGradient of lik_eval.h). The frame
  // zeroes the gradient (and the outer products when they are summed)
  // before a gradient pass and hands a log-likelihood pass's sum to
  // ModelOptions.objective when it is finite.
  uint32_t mask;
  // The model's sets add the null-model term: a log-likelihood pass with
  // fit statistics starts it at 0.
  uint8_t null_term;
};

// One pass over the BY group: 0 when every set closed, 1 when the pass
// failed (no usable row, a failed read, a set that would exceed J rows
// outside the prediction pass, or the model's close_set) or a
// log-likelihood asked for is not finite. pass comes back with its loglik. Failures of host services end the step, and so does a
// set that would exceed J rows in the prediction pass (message 688/348).
int32_t lik_frame_run(ProcContext* ctx, const LikModel* model, LikPass* pass);

// Writes one prediction record; a failed write ends the step with 1020.
void lik_write_prediction(const LikPass* pass, double probability, double linear_predictor);

// The parameter count of the current optimisation problem, which the
// derivative routines fill (n doubles of gradient, packed n(n + 1)/2).
int32_t lik_problem_n(const ProcContext* ctx);
