// bridge_apply_options: decodes the slots and switch bits of an NLOPTIONS
// statement record into an option block. Only the options the statement
// gives are written, since the procedure-wide statement lands on a block
// that already holds the problem.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "abi/nlo_option_words.h"
#include "nlo_engine.h"
#include "nlo_messages.h"
#include "nlo_ops.h"
#include "nlo_settings.h"

namespace {

// The last slot of an NLOPTIONS record.
constexpr int kLastSlot = 80;

// Numbers for stmt_switch, a separate numbering from the value slots: 10 is BIT_PHISTORY here but
// the damp_step slot in kDoubles.
enum : int {
  BIT_DAMPSTEP = 1, BIT_DIAHES = 2, BIT_INHESSIAN = 6, BIT_NOMISS = 7, BIT_NOPRINT = 8, BIT_PALL = 9,
  BIT_PHISTORY = 10, BIT_PLONG = 12, BIT_PSHORT = 13, BIT_PSUMMARY = 14, BIT_PHISTPARMS = 17,
};

// Ties a record slot to the member it fills, so one loop in apply serves the whole table and a new
// option of this kind needs only a new row.
struct DoubleSlot {
  int slot;
  double NloOptions::*field;
};

// These values are stored as the doubles the record carries, the iteration and function-call
// limits included. Slots 10 and 24 have companion switches, BIT_DAMPSTEP and BIT_INHESSIAN, which
// set separate "given" fields.
constexpr DoubleSlot kDoubles[] = {
    {1, &NloOptions::objective_bound}, {2, &NloOptions::tol_168},       {3, &NloOptions::tol_180},
    {4, &NloOptions::absxconv},        {5, &NloOptions::asingular},     {10, &NloOptions::damp_step},
    {11, &NloOptions::fconv2},         {12, &NloOptions::tol_280},      {17, &NloOptions::fsize},
    {19, &NloOptions::gconv2},         {20, &NloOptions::tol_160},      {23, &NloOptions::inf_step},
    {24, &NloOptions::inhessian},      {25, &NloOptions::instep},       {26, &NloOptions::lc_deact},
    {27, &NloOptions::tol_1c0},        {28, &NloOptions::lc_singular},  {29, &NloOptions::ls_precision},
    {30, &NloOptions::max_function_calls}, {31, &NloOptions::max_iterations}, {32, &NloOptions::max_step},
    {33, &NloOptions::max_time},       {35, &NloOptions::msingular},    {39, &NloOptions::singular},
    {44, &NloOptions::vsingular},      {45, &NloOptions::xconv},        {46, &NloOptions::xsize},
    {47, &NloOptions::cov_fuzz},       {77, &NloOptions::max_iterations_2},
};

// The option text is there for the note that apply writes when the value cannot be used.
struct IntSlot {
  int slot;
  int32_t NloOptions::*field;
  const char* option;
};

constexpr IntSlot kInts[] = {
    {22, &NloOptions::hescal, "HESCAL="},           {34, &NloOptions::min_iterations, "MINITER="},
    {36, &NloOptions::random, "RANDOM="},           {37, &NloOptions::restart, "RESTART="},
    {40, &NloOptions::line_search, "LINESEARCH="},  {41, &NloOptions::technique, "TECHNIQUE="},
    {42, &NloOptions::update, "UPDATE="},           {43, &NloOptions::version, "VERSION="},
    {70, &NloOptions::count_absfconv, "ABSFCONV="}, {71, &NloOptions::count_absgconv, "ABSGCONV="},
    {72, &NloOptions::count_absxconv, "ABSXCONV="}, {73, &NloOptions::count_fconv2, "FCONV2="},
    {74, &NloOptions::count_fconv, "FCONV="},       {75, &NloOptions::count_gconv2, "GCONV2="},
    {76, &NloOptions::count_gconv, "GCONV="},       {78, &NloOptions::max_step_iterations, "MAXSTEP="},
    {79, &NloOptions::count_xconv, "XCONV="},
};

// Giving this slot makes apply refuse the whole statement.
constexpr int kSocketSlot = 48;

// The keyword field has a fixed width and need not end in a NUL, hence memcmp and the check of the
// tail. Only blanks or NULs may follow the word, so a longer keyword that begins with it does not
// match. The word must not be longer than the field.
bool keyword_is(const StmtRecord& r, const char* word) {
  const size_t len = std::strlen(word);
  if (std::memcmp(r.keyword, word, len) != 0) return false;
  for (size_t i = len; i < sizeof r.keyword; ++i)
    if (r.keyword[i] != ' ' && r.keyword[i] != '\0') return false;
  return true;
}

// The keyword without its padding, for the note about a wrong statement. An all-blank field gives
// an empty string.
std::string keyword_text(const StmtRecord& r) {
  std::string k(r.keyword, sizeof r.keyword);
  while (!k.empty() && (k.back() == ' ' || k.back() == '\0')) k.pop_back();
  return k;
}

// Returns 1 when the statement is refused as a whole and 0 otherwise. A single bad integer value
// costs only that option: it is noted and the rest still apply.
int32_t apply(NloEngine& e, NloOptions& o, const StmtRecord& r) {
  if (!keyword_is(r, "NLOPTIONS") || r.slots == nullptr) {
    nlo_note(e, NLO_MSG_NOT_NLOPTIONS, {keyword_text(r)});
    return 1;
  }
  const OptionSlot* slot = r.slots;
  // Tested before the tables are read, so a refused statement changes nothing in the block but
  // block_kind.
  if (slot[kSocketSlot].given) {
    o.block_kind = 2;
    nlo_note(e, NLO_MSG_SOCKET_REFUSED);
    return 1;
  }
  for (const DoubleSlot& d : kDoubles)
    if (slot[d.slot].given) o.*d.field = slot[d.slot].value.number;
  for (const IntSlot& i : kInts) {
    if (!slot[i.slot].given) continue;
    const double v = slot[i.slot].value.number;
    // A value that does not convert, or that equals NLO_NO_VALUE_OPTION, leaves the field as it
    // was, so an earlier statement's setting survives.
    if (std::optional<int32_t> k = nlo_to_int(v); k && *k != NLO_NO_VALUE_OPTION) o.*i.field = *k;
    else nlo_note(e, NLO_MSG_BAD_VALUE, {nlo_number_text(v), i.option});
  }
  // Switches only turn fields on. One that is absent leaves the field alone, so a later statement
  // cannot clear what an earlier one set.
  if (stmt_switch(r, BIT_DAMPSTEP)) o.damp_step_given = 1;
  if (stmt_switch(r, BIT_DIAHES)) o.diahes = 1;
  if (stmt_switch(r, BIT_INHESSIAN)) o.inhessian_given = 1;
  if (stmt_switch(r, BIT_NOMISS)) o.nomiss = 1;
  // The most detailed print selection given wins.
  const int print_bits[] = {BIT_NOPRINT, BIT_PSUMMARY, BIT_PSHORT, BIT_PHISTORY, BIT_PALL};
  // The level is the index in print_bits, from 0 for NOPRINT to 4 for PALL, and later hits
  // overwrite earlier ones: NOPRINT with PSHORT gives 2. With none given, print_option keeps its
  // value.
  for (int level = 0; level < 5; ++level)
    if (stmt_switch(r, print_bits[level])) o.print_option = level;
  // These two are or-ed into the flags, so they combine with each other and with whichever print
  // level was chosen.
  if (stmt_switch(r, BIT_PLONG)) nlo_print_flags(o) |= NLO_PRINT_LONG;
  if (stmt_switch(r, BIT_PHISTPARMS)) nlo_print_flags(o) |= NLO_PRINT_HISTPARMS;

  // Gathers the accepted options that have no effect into one note, for example "VERSION=,
  // NOMISS". Their fields were still written above, and the result stays 0.
  std::string inert;
  auto add = [&inert](const char* what) { inert += inert.empty() ? what : std::string(", ") + what; };
  if (slot[43].given) add("VERSION=");
  if (slot[36].given) add("RANDOM=");
  if (stmt_switch(r, BIT_NOMISS)) add("NOMISS");
  if (slot[77].given) add("the second MAXITER= value");
  if (!inert.empty()) nlo_note(e, NLO_MSG_NO_EFFECT, {inert});
  static_assert(kSocketSlot <= kLastSlot);
  return 0;
}

}  // namespace

// A null engine, block or statement gives 1 without a note. The options go straight into the
// caller's block, so if memory runs out part way, those already written stay although the result
// is 1.
int32_t nlo_bridge_apply_options(NloBridge* b, NloOptions* block, const StmtRecord* stmt) {
  NloEngine* e = nlo_engine(b);
  if (e == nullptr || block == nullptr || stmt == nullptr) return 1;
  try {
    return apply(*e, *block, *stmt);
  } catch (const std::bad_alloc&) {
    nlo_note(*e, NLO_MSG_NO_MEMORY, {"bridge_apply_options"});
    return 1;
  }
}
