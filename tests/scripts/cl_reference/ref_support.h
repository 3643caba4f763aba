// What the reference comparisons need around a qrv run: running the binary
// on a script in a scratch folder, finding tables and facts by name in the
// --json document, reading the CSV members a run writes, and comparing
// numbers with a relative tolerance (missing values compare equal only to
// missing values).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using RefJson = nlohmann::ordered_json;

// One qrv run in its own scratch folder: the script, the JSON document and
// the WORK library (where OUTEST= and OUT= members land) live there.
struct RefRun {
  int exit_status = -1;
  RefJson doc;         // the --json document; null when none was written
  std::string out;     // stdout (the listing)
  std::string err;     // stderr (the log)
  std::string work;    // the WORK library's folder
};

// A scratch folder for one run, removed when the RefScratch goes.
class RefScratch {
 public:
  RefScratch();
  ~RefScratch();
  RefScratch(const RefScratch&) = delete;
  RefScratch& operator=(const RefScratch&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Runs QRV in SCRATCH with --ids, --json, --lib ref=DATA_DIR, --work and
// ARGS on SCRIPT.
RefRun run_qrv(const std::string& qrv, const std::string& data_dir, const std::string& script,
               const std::vector<std::string>& args, const RefScratch& scratch);

// Every item of the document named NAME and of kind KIND ("table",
// "facts"), in document order, through groups at any depth and over all
// steps.
std::vector<const RefJson*> find_items(const RefJson& doc, const std::string& kind, const std::string& name);

// The position of column NAME of a table; -1 when absent.
int column_index(const RefJson& table, const std::string& name);

// Log entries' ids ("688/132") of all steps, in order.
std::vector<std::string> log_ids(const RefJson& doc);

// A cell as a number: nullopt for null (a missing value) or any text.
std::optional<double> cell_number(const RefJson& cell);

// A CSV member: header names and the rows' cells as written.
struct RefCsv {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  int column(const std::string& name) const;  // case-blind; -1 when absent
};
bool read_csv(const std::string& path, RefCsv& out, std::string& error);
// A CSV cell as a number: nullopt for an empty cell, "." or ".A" ... ".Z",
// "._"; the text must otherwise be a whole number literal.
std::optional<double> csv_number(const std::string& cell, bool* is_number = nullptr);

// Empty when GOT matches WANT within REL relative to max(|WANT|, FLOOR);
// otherwise what differed. A missing WANT (nullopt) matches only a missing
// GOT.
std::string near_text(std::optional<double> got, std::optional<double> want, double rel, double floor = 0);

// Empty when GOT is within SHARE of the standard error SE of WANT: the
// tolerance a fit at the default criteria gives its user. Otherwise what
// differed.
std::string within_se_text(std::optional<double> got, std::optional<double> want, std::optional<double> se,
                           double share);

// A reference value: a JSON number, or nullopt for null.
std::optional<double> ref_number(const RefJson& v);
