// The harness's bridge, callbacks and fixtures.
#include "nlo_harness.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "abi/host_env.h"
#include "abi/host_objects.h"
#include "abi/host_types.h"
#include "nlo_entry.h"

namespace {

// The list is a function-local static, shared by all NloHarness objects in the process. Nothing
// here empties it, so a test that looks for a line must clear it or note its size first.
std::vector<std::string>& recorded_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Unsigned wrap-around gives the modulo 2^64 step. Dropping the low 11 bits leaves 53, the
// precision of a double, so uniform() can scale by 2^-53 and stay in [0, 1).
uint64_t lcg_next(uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 11;
}

// The recording host link: a module record whose vector table holds only
// the log entry, which keeps every line.
void record_log_line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[1024];
  // A line longer than 1023 characters is kept cut short.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  recorded_lines().emplace_back(buf);
}

// Host strings of the recording host: each a kept std::string.
std::vector<std::unique_ptr<std::string>>& host_strings() {
  // Each string sits behind its own pointer, so addresses handed out by record_string() stay valid
  // when the vector grows.
  static std::vector<std::unique_ptr<std::string>> strings;
  return strings;
}

HostString* record_string(const char* text, int32_t length) {
  host_strings().push_back(std::make_unique<std::string>(text, static_cast<size_t>(length < 0 ? std::strlen(text) : length)));
  // The HostString is really a std::string; str_of() casts it back, so the two must change
  // together.
  return reinterpret_cast<HostString*>(host_strings().back().get());
}

struct RecordingHost {
  void* vector_329[32] = {};
  void* vector_39[128] = {};
  void* const* vectors[kHostVectorCount] = {};
  uint8_t used[kHostVectorCount] = {};
  HostModule record{};
  // The record points at arrays inside this same object, so a copy would still refer to the
  // original; recording_host() keeps one static instance. Slots left null have no function behind
  // them.
  RecordingHost() {
    vector_39[89] = reinterpret_cast<void*>(&record_log_line);
    vectors[39] = vector_39;
    vector_329[18] = reinterpret_cast<void*>(&record_string);
    vectors[329] = vector_329;
    record.vector_table = vectors;
    record.vector_used = used;
    record.name = "zyrnlobr";
  }
};

HostModule* recording_host() {
  static RecordingHost host;
  return &host.record;
}

double uniform(uint64_t& s) { return static_cast<double>(lcg_next(s)) * 0x1p-53; }

}  // namespace

NloFixture nlo_rosenbrock() {
  NloFixture fx;
  fx.name = "rosenbrock";
  fx.n = 2;
  fx.start = {-1.2, 1.0};
  fx.solution = {1.0, 1.0};
  // At the start a = 1 - 1.44 = -0.44 and b = 2.2, so f = 19.36 + 4.84 = 24.2.
  fx.f = [](const double* x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
  };
  fx.gradient = [](const double* x, double* g) {
    const double a = x[1] - x[0] * x[0];
    g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
    g[1] = 200 * a;
  };
  fx.hessian = [](const double* x, double* h) {
    h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    h[1] = -400 * x[0];
    h[2] = 200;
  };
  return fx;
}

void nlo_logistic_data(std::vector<std::vector<double>>& x, std::vector<double>& y) {
  // The seed is reset on each call, so the fixture and a test's own reference fit see the same 40
  // rows. Adding or moving a draw changes the rows after it.
  uint64_t s = 20261215;
  const double beta[4] = {0.3, 1.0, -0.8, 0.5};
  x.clear();
  y.clear();
  for (int i = 0; i < 40; ++i) {
    std::vector<double> row = {1.0, 2 * uniform(s) - 1, uniform(s) + uniform(s) + uniform(s) - 1.5,
                               uniform(s) < 0.5 ? 1.0 : 0.0};
    double eta = 0;
    for (int j = 0; j < 4; ++j) eta += beta[j] * row[j];
    // The response is 1 with probability 1 / (1 + exp(-eta)); eta = 0 makes it an even chance.
    y.push_back(uniform(s) < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0);
    x.push_back(row);
  }
}

NloFixture nlo_logistic() {
  // The lambdas share the data through these pointers, so it outlives this function and copies of
  // the fixture stay cheap.
  auto rows = std::make_shared<std::vector<std::vector<double>>>();
  auto ys = std::make_shared<std::vector<double>>();
  nlo_logistic_data(*rows, *ys);
  NloFixture fx;
  fx.name = "logistic";
  fx.n = 4;
  fx.start = {0, 0, 0, 0};
  auto eta = [rows](const double* b, size_t i) {
    double e = 0;
    for (int j = 0; j < 4; ++j) e += (*rows)[i][j] * b[j];
    return e;
  };
  fx.f = [rows, ys, eta](const double* b) {
    double f = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
      const double e = eta(b, i);
      // Both branches equal log(1 + exp(e)). Taking the exponential of a non-positive number
      // avoids overflow: e = 800 gives 800, where exp(800) would be infinite.
      f += (e > 0 ? e + std::log1p(std::exp(-e)) : std::log1p(std::exp(e))) - (*ys)[i] * e;
    }
    return f;
  };
  fx.gradient = [rows, ys, eta](const double* b, double* g) {
    for (int j = 0; j < 4; ++j) g[j] = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
      const double p = 1 / (1 + std::exp(-eta(b, i)));
      for (int j = 0; j < 4; ++j) g[j] += (p - (*ys)[i]) * (*rows)[i][j];
    }
  };
  fx.hessian = [rows, eta](const double* b, double* h) {
    for (int k = 0; k < 10; ++k) h[k] = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
      const double p = 1 / (1 + std::exp(-eta(b, i))), w = p * (1 - p);
      // k walks the packed lower triangle row by row: (0,0), (1,0), (1,1), (2,0) and so on, ten
      // entries for n = 4.
      int k = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) h[k++] += w * (*rows)[i][r] * (*rows)[i][c];
    }
  };
  return fx;
}

// The rows are 4; 1, 3; 0.5, -1, 2. The leading minors 4, 11 and 16.25 are positive, so the
// fixture has a single minimiser.
std::vector<double> nlo_quadratic_a() { return {4, 1, 3, 0.5, -1, 2}; }
// A fixed matrix, not built from gradients. It differs from A, so a covariance based on one cannot
// pass for the other.
std::vector<double> nlo_quadratic_cross_product() { return {2, 0.25, 1, 0, 0.5, 3}; }

NloFixture nlo_quadratic() {
  NloFixture fx;
  fx.name = "quadratic";
  fx.n = 3;
  fx.start = {1, -2, 0.5};
  const std::vector<double> a = nlo_quadratic_a();
  const double b[3] = {1, -1, 2};
  // Only the lower triangle is stored, so an index above the diagonal is mirrored: full(0, 2)
  // reads a[3] = 0.5.
  auto full = [a](int i, int j) { return i >= j ? a[i * (i + 1) / 2 + j] : a[j * (j + 1) / 2 + i]; };
  fx.f = [full, b](const double* x) {
    double f = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) f += 0.5 * x[i] * full(i, j) * x[j];
      f -= b[i] * x[i];
    }
    return f;
  };
  fx.gradient = [full, b](const double* x, double* g) {
    for (int i = 0; i < 3; ++i) {
      g[i] = -b[i];
      for (int j = 0; j < 3; ++j) g[i] += full(i, j) * x[j];
    }
  };
  fx.hessian = [a](const double*, double* h) {
    for (int k = 0; k < 6; ++k) h[k] = a[k];
  };
  // A x = b by Cramer's rule.
  double m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = full(i, j);
  auto det = [](double q[3][3]) {
    return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
           q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
  };
  const double d = det(m);
  fx.solution.resize(3);
  // Column c of a fresh copy of A is replaced by b. For c = 0 the determinant is 2.5, so the first
  // component is 2.5 / 16.25 = 2/13.
  for (int c = 0; c < 3; ++c) {
    double q[3][3];
    std::memcpy(q, m, sizeof q);
    for (int r = 0; r < 3; ++r) q[r][c] = b[r];
    fx.solution[c] = det(q) / d;
  }
  return fx;
}

// The bridge starts zeroed and accessors such as options() dereference its pointers, so nothing
// else may be used until nlo_entry has filled them. Its result is kept for entry_result() and not
// checked here.
NloHarness::NloHarness() {
  bridge_.module = recording_host();
  entry_result_ = nlo_entry(&bridge_, nullptr);
}

NloHarness::~NloHarness() { terminate(); }

// Also run by the destructor. The test on ops covers a bridge that has no operations table to
// call.
void NloHarness::terminate() {
  if (bridge_.ops) bridge_.ops->bridge_terminate(&bridge_);
}

std::vector<std::string>& NloHarness::log_lines() { return recorded_lines(); }

// setup() stores the harness address in the options; callbacks get only the bridge and read that
// address back from the point record.
NloHarness& NloHarness::of(NloBridge* b) {
  return *static_cast<NloHarness*>(b->results->point->user_data);
}

int32_t NloHarness::setup(const NloFixture& fx, bool with_hessian) {
  fx_ = fx;
  // The options keep a raw pointer into x_, so the vector must not be resized while the bridge
  // uses it. The same holds for lower, upper and status.
  x_ = fx.start;
  NloOptions& o = options();
  o.n = fx.n;
  o.start = x_.data();
  o.user_data = this;
  NloCallbacks& cb = *bridge_.callbacks;
  cb.objective = &NloHarness::cb_objective;
  cb.gradient = &NloHarness::cb_gradient;
  cb.crossproduct = &NloHarness::cb_crossproduct;
  if (with_hessian && fx.hessian) cb.hessian = &NloHarness::cb_hessian;
  // Bounds and rows are only switched on here, never off, so a bridge used for a second problem
  // goes through bridge_reset first.
  if (!lower.empty()) {
    o.has_bounds = 1;
    o.lower = lower.data();
    o.upper = upper.data();
  }
  if (!rows.empty()) {
    o.has_constraints = 1;
    o.constraint_count = static_cast<int32_t>(rows.size());
    o.equality_count = equalities;
    cb.constraints = &NloHarness::cb_constraints;
  }
  const int32_t rc = bridge_.ops->bridge_setup(&bridge_, bridge_.output_holder->output);
  if (!status.empty()) results().bound_state->param_status_chars = status.data();
  return rc;
}

int32_t NloHarness::cb_constraints(NloBridge* b, int32_t index, double* row, double* constant) {
  NloHarness& h = of(b);
  ++h.constraint_calls;
  if (index < 0 || static_cast<size_t>(index) >= h.rows.size()) return 1;
  const std::vector<double>& r = h.rows[static_cast<size_t>(index)];
  // The row's own length is copied, so each entry of rows must hold one coefficient per parameter.
  for (size_t j = 0; j < r.size(); ++j) row[j] = r[j];
  *constant = h.row_constants[static_cast<size_t>(index)];
  return 0;
}

int32_t NloHarness::run() { return bridge_.ops->bridge_run(&bridge_); }

int32_t NloHarness::request(int32_t code) {
  // The code travels in the results record, so it has to be stored before bridge_request is
  // called.
  results().request = code;
  return bridge_.ops->bridge_request(&bridge_);
}

int32_t NloHarness::objective() {
  NloIterationState& st = iteration();
  st.eval_mark = 1;
  output().callback_state = 2;
  // An evaluation nested in a gradient is left out of objective_calls but still counts in
  // evaluations and points. One gradient callback thus adds one to evaluations and nothing to
  // objective_calls.
  if (!in_gradient_) ++st.objective_calls;
  // Set before any exit, so a failed or throwing evaluation leaves DBL_MAX and not the value of an
  // earlier point.
  point().objective = DBL_MAX;
  if (options().start != x_.data()) start_moved = true;
  const double* x = options().start;
  ++evaluations;
  // The point is copied before the injected failures are tried, so points also holds those that
  // failed.
  points.emplace_back(x, x + fx_.n);
  if (throw_at_evaluation > 0 && evaluations == throw_at_evaluation) throw std::runtime_error("callback threw");
  if (fail_objective_if && fail_objective_if(x)) return 1;
  // The count is at least 1 here, so the default of -1 never matches. If both settings name the
  // same evaluation, the throw above wins.
  if (evaluations == fail_at_evaluation) return 1;
  double f = fx_.f(x);
  // This path reports success with NaN and leaves objective_cell untouched, unlike the finite
  // check below, which reports failure.
  if (nan_objective_if && nan_objective_if(x)) {
    point().objective = NAN;
    return 0;
  }
  if (!std::isfinite(f)) return 1;
  point().objective = f;
  if (st.objective_cell) *st.objective_cell = f;
  return 0;
}

int32_t NloHarness::gradient_body() {
  // The objective is evaluated first at the same point, so value and gradient belong together; if
  // it fails, the gradient fails too.
  in_gradient_ = true;
  int32_t rc = objective();
  in_gradient_ = false;
  if (rc != 0) return 1;
  const double* x = options().start;
  if (fail_gradient_if && fail_gradient_if(x)) return 1;
  std::vector<double> g(fx_.n);
  fx_.gradient(x, g.data());
  for (int i = 0; i < fx_.n; ++i) {
    // Components before the first non-finite one have already been stored when this returns 1.
    if (!std::isfinite(g[i])) return 1;
    point().gradient[i] = g[i];
  }
  return 0;
}

int32_t NloHarness::cb_objective(NloBridge* b) { return of(b).objective(); }

int32_t NloHarness::cb_gradient(NloBridge* b) {
  NloHarness& h = of(b);
  if (!h.in_hessian_) ++h.iteration().gradient_calls;
  h.output().callback_state = 2;
  return h.gradient_body();
}

int32_t NloHarness::cb_hessian(NloBridge* b) {
  NloHarness& h = of(b);
  // A Hessian call also refreshes objective and gradient at the point, but adds only to
  // hessian_calls.
  ++h.iteration().hessian_calls;
  h.output().callback_state = 2;
  h.in_hessian_ = true;
  int32_t rc = h.gradient_body();
  h.in_hessian_ = false;
  if (rc != 0) return 1;
  NloMatrix& m = *b->results->matrix;
  // The fixture writes n(n+1)/2 values, 6 for n = 3, so the matrix count must be at least that.
  std::vector<double> packed(static_cast<size_t>(m.count));
  h.fx_.hessian(h.options().start, packed.data());
  for (int32_t k = 0; k < m.count; ++k) {
    if (!std::isfinite(packed[k])) return 1;
    m.packed[k] = packed[k];
  }
  return 0;
}

int32_t NloHarness::cb_crossproduct(NloBridge* b) {
  NloHarness& h = of(b);
  if (!h.in_hessian_) ++h.iteration().gradient_calls;
  h.output().callback_state = 2;
  if (h.gradient_body() != 0) return 1;
  const std::vector<double> o = nlo_quadratic_cross_product();
  NloMatrix& m = *b->results->matrix;
  // The quadratic fixture's values are handed over whatever problem is set; the copy stops at the
  // shorter of the two lengths.
  for (int32_t k = 0; k < m.count && k < static_cast<int32_t>(o.size()); ++k) m.packed[k] = o[k];
  return 0;
}

// The recording manager: one class whose single bucket chain handles every
// message id the module sends; each object knows its table.
struct NloRecordingManager::Impl {
  struct Obj {
    // Must stay the first member: the module holds a HostObject pointer, and record_message()
    // casts it back to Obj.
    HostObject head;
    NloRecordingManager* owner;
    int table;  // -1 for the manager, else an index into tables
    bool published;
  };
  struct Column {
    uint8_t type;
    int32_t value_type;
    void* cell;
  };
  HostClass cls{};
  HostMethodBlock block{};
  std::vector<std::unique_ptr<HostMethod>> methods;
  HostMethod* bucket = nullptr;
  // Held by pointer so that handles given to the module stay valid as more objects are made.
  std::vector<std::unique_ptr<Obj>> objects;
  // Runs parallel to the manager's tables: cells[i] belongs to tables[i], so both must grow
  // together.
  std::vector<std::vector<Column>> cells;

  Obj* make(NloRecordingManager* owner, int table, bool published) {
    objects.push_back(std::make_unique<Obj>(Obj{{&cls}, owner, table, published}));
    return objects.back().get();
  }
};

namespace {

std::string str_of(const HostAttr& a) {
  if (a.type == hostt_string) return a.value.str ? *reinterpret_cast<const std::string*>(a.value.str) : "";
  if (a.type == hostt_text) return std::string(a.text, static_cast<size_t>(a.text_length));
  return "";
}

const HostAttr* find_item(int32_t count, HostAttr* items, int16_t id) {
  for (int32_t i = 0; i < count; ++i)
    if (items[i].id == id) return &items[i];
  return nullptr;
}

std::string number_text(double v) {
  if (std::isnan(v)) return ".";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

int32_t record_message(HostObject* object, void* data, uint32_t, int32_t count, HostAttr* items) {
  auto* impl = static_cast<NloRecordingManager::Impl*>(data);
  auto* o = reinterpret_cast<NloRecordingManager::Impl::Obj*>(object);
  NloRecordingManager& m = *o->owner;
  // The handler is not told which message it serves; record_id() has just pushed the id, and it is
  // read back here.
  const int32_t id = m.messages.back();
  using Table = NloRecordingManager::Table;
  // Points into a vector that hostm_create may reallocate, so that case must not use t after
  // adding its table.
  Table* t = o->table >= 0 ? &m.tables[static_cast<size_t>(o->table)] : nullptr;
  switch (id) {
    case hostm_create: {
      Table nt;
      if (const HostAttr* k = find_item(count, items, hosta_kind)) nt.kind = str_of(*k);
      if (const HostAttr* k = find_item(count, items, hosta_name)) nt.name = str_of(*k);
      if (const HostAttr* k = find_item(count, items, hosta_template)) nt.template_name = str_of(*k);
      m.tables.push_back(nt);
      impl->cells.emplace_back();
      for (int32_t i = 0; i < count; ++i)
        if (items[i].id == hosta_handle_out) items[i].value.obj = &impl->make(&m, static_cast<int>(m.tables.size() - 1), false)->head;
      return 0;
    }
    case hostm_column_add: {
      const HostAttr* name = find_item(count, items, hosta_name);
      const HostAttr* type = find_item(count, items, hosta_col_type);
      const HostAttr* cell = find_item(count, items, hosta_cell);
      if (!t || !name || !type || !cell) return -1;
      t->columns.push_back(str_of(*name));
      // The address of the cell is stored, not its value. The variable behind it must still exist
      // when a row is emitted.
      impl->cells[static_cast<size_t>(o->table)].push_back({cell->type, type->value.i32, cell->value.ptr});
      return 0;
    }
    case hostm_columns_done: return t ? 0 : -1;
    case hostm_publish: {
      if (count < 2) return -1;
      auto* tab = reinterpret_cast<NloRecordingManager::Impl::Obj*>(items[1].value.obj);
      Table& pt = m.tables[static_cast<size_t>(tab->table)];
      if (const HostAttr* k = find_item(count, items, hosta_template)) pt.published_as = str_of(*k);
      // The published handle gets its own object but the same table index, so both handles reach
      // one Table. The item positions are fixed: 0 receives the handle, 1 names the table.
      items[0].value.obj = &impl->make(&m, tab->table, true)->head;
      return 0;
    }
    case hostm_row_emit: {
      // Rows are refused until the table has been published under a non-empty template name.
      if (!t || t->published_as.empty()) return -1;
      std::vector<std::string> row;
      // Cells are read now, so the sender can change its variables and emit again to get the next
      // row.
      for (const auto& c : impl->cells[static_cast<size_t>(o->table)]) {
        if (c.value_type == hostcol_double) row.push_back(number_text(*static_cast<const double*>(c.cell)));
        else if (c.value_type == hostcol_int) row.push_back(std::to_string(*static_cast<const int32_t*>(c.cell)));
        else row.emplace_back(static_cast<const char*>(c.cell));
      }
      t->rows.push_back(row);
      return 0;
    }
    case hostm_add_fact: {
      const HostAttr* label = find_item(count, items, hosta_label);
      const HostAttr* text = find_item(count, items, hosta_fact_text);
      // A fact needs a label; a missing text is recorded as an empty string.
      if (!t || !label) return -1;
      t->rows.push_back({str_of(*label), text ? str_of(*text) : ""});
      return 0;
    }
    case hostm_close:
      if (!t) return -1;
      t->closed = true;
      return 0;
    case hostm_release: {
      auto* p = reinterpret_cast<NloRecordingManager::Impl::Obj*>(items[0].value.obj);
      // Only the handle made by publishing can be released; the one from create is refused.
      if (!p->published) return -1;
      m.tables[static_cast<size_t>(p->table)].released = true;
      return 0;
    }
    default: return 0;
  }
}

// Notes the message id before the shared handler runs.
template <int32_t Id>
int32_t record_id(HostObject* object, void* data, uint32_t c, int32_t count, HostAttr* items) {
  // The handler signature carries no id, so each id has its own instantiation that knows it at
  // compile time.
  auto* o = reinterpret_cast<NloRecordingManager::Impl::Obj*>(object);
  o->owner->messages.push_back(Id);
  return record_message(object, data, c, count, items);
}

}  // namespace

NloRecordingManager::NloRecordingManager() : impl_(new Impl) {
  // Shared by all managers, since the blocks hold only function pointers; what belongs to one
  // manager arrives through method->data.
  static HostMethodBlock blocks[] = {
      {&record_id<hostm_create>, {}, 0, {}},       {&record_id<hostm_column_add>, {}, 0, {}},
      {&record_id<hostm_columns_done>, {}, 0, {}}, {&record_id<hostm_publish>, {}, 0, {}},
      {&record_id<hostm_row_emit>, {}, 0, {}},     {&record_id<hostm_add_fact>, {}, 0, {}},
      {&record_id<hostm_close>, {}, 0, {}},        {&record_id<hostm_release>, {}, 0, {}},
  };
  const int32_t ids[] = {hostm_create,   hostm_column_add, hostm_columns_done, hostm_publish,
                         hostm_row_emit, hostm_add_fact,   hostm_close,        hostm_release};
  for (size_t i = 0; i < 8; ++i) {
    auto method = std::make_unique<HostMethod>();
    // Each method is put in front, so the chain ends up in reverse order, from hostm_release to
    // hostm_create.
    method->next = impl_->bucket;
    method->data = impl_;
    method->block = &blocks[i];
    method->id = ids[i];
    impl_->bucket = method.get();
    impl_->methods.push_back(std::move(method));
  }
  impl_->cls.buckets = &impl_->bucket;
  // A mask of 0 sends any id to bucket 0, so the one chain is enough.
  impl_->cls.bucket_mask = 0;
  // Must be the first object made: handle() returns the front of the list. Table -1 marks it as
  // the manager.
  impl_->make(this, -1, false);
}

NloRecordingManager::~NloRecordingManager() { delete impl_; }

HostObject* NloRecordingManager::handle() { return &impl_->objects.front()->head; }

const NloRecordingManager::Table* NloRecordingManager::find(const std::string& name) const {
  // Compares the template given at create, so a table is found even before it is published. The
  // pointer is good only until another table is created.
  for (const Table& t : tables)
    if (t.template_name == "kuv.qrv." + name) return &t;
  return nullptr;
}

std::vector<std::string> NloRecordingManager::names() const {
  std::vector<std::string> out;
  for (const Table& t : tables) out.push_back(t.name);
  return out;
}

void NloHarness::attach(NloRecordingManager& m) {
  NloOutput& o = output();
  o.manager = m.handle();
  // Three bytes are copied without a terminator, so the length fields must agree. The manager is
  // only pointed to and has to outlive the runs that use it.
  std::memcpy(o.product_name, "KUV", 3);
  o.product_length = 3;
  std::memcpy(o.procedure_name, "qrv", 3);
  o.procedure_length = 3;
}
