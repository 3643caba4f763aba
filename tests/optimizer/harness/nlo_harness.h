// Test and benchmark harness for the optimisation module: makes a bridge
// through the real entry function, serves a problem through callbacks that
// behave as the procedure's do (the point is read only from the start
// vector, calls are counted the same way, nested evaluations are not
// counted), records every point and can fail or throw on demand.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"

struct NloFixture {
  std::string name;
  int n = 0;
  std::vector<double> start;
  std::function<double(const double* x)> f;
  std::function<void(const double* x, double* g)> gradient;
  // Packed lower triangle of the Hessian; empty when there is none.
  std::function<void(const double* x, double* packed)> hessian;
  std::vector<double> solution;  // known minimiser, when there is one
};

// 100 (x2 - x1^2)^2 + (1 - x1)^2 from (-1.2, 1).
NloFixture nlo_rosenbrock();
// Minus the log-likelihood of a 4-parameter logistic regression on 40
// fixed rows, from 0.
NloFixture nlo_logistic();
// The logistic fixture's design rows and responses.
void nlo_logistic_data(std::vector<std::vector<double>>& x, std::vector<double>& y);
// x'Ax/2 - b'x with a fixed positive definite 3x3 A.
NloFixture nlo_quadratic();
// The quadratic fixture's A (packed) and the cross-product its callback hands.
std::vector<double> nlo_quadratic_a();
std::vector<double> nlo_quadratic_cross_product();

struct HostObject;

// A recording table-output manager: tables and fact lists as they were
// published, cells rendered as text ("." for a missing number).
class NloRecordingManager {
 public:
  struct Table {
    std::string kind;  // "data" or "factoid"
    std::string name;
    std::string template_name;  // at create
    std::string published_as;   // at publish, "" before
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // facts: label, text
    bool closed = false;
    bool released = false;
  };
  NloRecordingManager();
  ~NloRecordingManager();
  NloRecordingManager(const NloRecordingManager&) = delete;
  NloRecordingManager& operator=(const NloRecordingManager&) = delete;
  HostObject* handle();
  // Every message id received, in order.
  std::vector<int32_t> messages;
  std::vector<Table> tables;
  // The table published as `name` ("kuv.qrv.<name>"), or NULL.
  const Table* find(const std::string& name) const;
  std::vector<std::string> names() const;

  struct Impl;

 private:
  Impl* impl_;
};

class NloHarness {
 public:
  NloHarness();
  ~NloHarness();
  NloHarness(const NloHarness&) = delete;
  NloHarness& operator=(const NloHarness&) = delete;

  NloBridge& bridge() { return bridge_; }
  NloOptions& options() { return *bridge_.options; }
  NloResults& results() { return *bridge_.results; }
  NloIterationState& iteration() { return *bridge_.results->eval_state; }
  NloPoint& point() { return *bridge_.results->point; }
  NloOutput& output() { return *bridge_.output_holder->output; }
  int32_t entry_result() const { return entry_result_; }

  // Hands the fixture to the bridge (slot 3 only with_hessian) and calls
  // bridge_setup; returns its result.
  int32_t setup(const NloFixture& fx, bool with_hessian);
  // Hands the manager and the names "KUV" and "qrv" to the output settings.
  void attach(NloRecordingManager& m);
  int32_t run();
  int32_t request(int32_t code);
  void terminate();

  // The start vector the bridge iterates in.
  std::vector<double>& x() { return x_; }

  // Failure injection.
  std::function<bool(const double* x)> fail_objective_if;  // objective result 1
  std::function<bool(const double* x)> nan_objective_if;   // objective result 0 with NaN
  std::function<bool(const double* x)> fail_gradient_if;
  int64_t fail_at_evaluation = -1;   // the k-th objective evaluation (from 1) fails
  int64_t throw_at_evaluation = -1;  // the k-th objective evaluation (from 1) throws

  // Linear rows a'x = k (the first `equalities`) or a'x >= k, served
  // through slot 0; bounds (empty: none); status characters ('0' marks a
  // dependent parameter; empty: none). Set before setup().
  std::vector<std::vector<double>> rows;
  std::vector<double> row_constants;
  int equalities = 0;
  std::vector<double> lower, upper;
  std::string status;
  int64_t constraint_calls = 0;

  // What the callbacks saw.
  std::vector<std::vector<double>> points;  // every objective evaluation's point
  int64_t evaluations = 0;
  bool start_moved = false;  // a callback found the start pointer changed
  // Lines the module wrote to the host's log.
  std::vector<std::string>& log_lines();

  static int32_t cb_objective(NloBridge* b);
  static int32_t cb_gradient(NloBridge* b);
  static int32_t cb_hessian(NloBridge* b);
  static int32_t cb_crossproduct(NloBridge* b);
  static int32_t cb_constraints(NloBridge* b, int32_t index, double* row, double* constant);

 private:
  static NloHarness& of(NloBridge* b);
  int32_t objective();
  int32_t gradient_body();

  NloBridge bridge_{};
  int32_t entry_result_ = 1;
  NloFixture fx_;
  std::vector<double> x_;
  bool in_gradient_ = false;
  bool in_hessian_ = false;
};
