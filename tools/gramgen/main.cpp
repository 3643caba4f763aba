// gramgen: reads the statement grammar in plain BNF and writes the LL(1)
// tables of the host parser. Errors name file:line and the symbol; any error
// leaves the output directory untouched and exits non-zero.
#include <filesystem>
#include <iostream>

#include "grammar.h"
#include "output.h"

namespace {

// Runs one of two jobs on the grammar files. With --keywords it reads and checks the grammar and
// prints a listing; otherwise it carries the grammar through reading, checking, numbering,
// analysis, completion and table building, then writes three texts into the output directory. A
// stage fills the structure that later ones read, so their order is fixed, and a failing stage
// ends the chain. Errors gather in one Diagnostics and are printed together. The exit status is 2
// for a bad command line and 1 for a failed stage or write.
const char* const kUsage = R"(usage: gramgen -o OUTDIR FILE.grammar...
       gramgen --keywords FILE.grammar...

Writes OUTDIR/gram_tables.cpp, OUTDIR/gram_symbols.h and OUTDIR/gram_listing.txt
from the grammar files, read in the order given as one grammar.

--keywords prints instead what a reference of the language must name, as the
user writes it (no final "$"): per statement a line of its keyword and its
aliases, then one indented line per option, its aliases and, after " : ",
its value words; sub-options one step further in; last "words:" and the
statement's other keywords. The statements are the alternatives of the first rule with several,
reached from the start rule through rules of one production; an option is an
alternative whose leading keyword (or rule of spellings, `x_kw : "A" | "B"`)
stands in a rule where some lead is followed by "="; alternatives that read
the same after their lead are aliases.

Source format:
  name : alt | alt ;     one rule per nonterminal; each alternative is one
                         production, numbered in written order; an empty
                         alternative is an empty production
  "MAXIT$"  "="  "${$"   a token by its table name; the classes ENDJB NAMEX QS
                         INT NBR COMPOUND FMT DATE TIME DATETIME MISSING
                         VLITERAL CATNAME ZYRDS RESERVED1-RESERVED5 and "$$$"
                         are predeclared, every other literal becomes a token
                         (\" and \\ inside quotes stand for " and \)
  {code arg ...}         a semantic action, code 1-61, at most 7 int16 arguments
  # ...                  a comment to the end of the line
The first rule must be `start : X "$$$" ;` with that single production.
There are no EBNF operators: write optional and repeated parts as rules.
)";

// Strips the directories and joins what is left: a/x.grammar and b/y.grammar give "x.grammar,
// y.grammar".
std::string source_names(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files)
    out += (out.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gramgen;
  std::string outdir;
  std::vector<std::string> files;
  bool keywords = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // As the last argument, -o has no directory to take, fails this test and is reported below as
    // an unknown option.
    if (a == "-o" && i + 1 < argc) {
      outdir = argv[++i];
    } else if (a == "--keywords") {
      keywords = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "gramgen: unknown option '" << a << "'\n" << kUsage;
      return 2;
    } else {
      files.push_back(a);
    }
  }
  // The two modes exclude each other and one is required: the equality holds both when --keywords
  // comes with -o and when neither is given.
  if (files.empty() || keywords == !outdir.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  Diagnostics diag;
  Grammar g;
  if (keywords) {
    if (!read_grammar(files, g, diag) || !check_grammar(g, diag)) {
      for (const std::string& e : diag.errors) std::cerr << e << "\n";
      return 1;
    }
    std::cout << keyword_listing(g);
    return 0;
  }
  Numbered ng;
  Analysis an;
  Completion comp;
  Tables t;
  bool ok = read_grammar(files, g, diag) && check_grammar(g, diag);
  if (ok) {
    // Numbering has no way to report an error, so it runs only after reading and checking have
    // both succeeded.
    ng = number_grammar(g);
    std::vector<uint8_t> token_cost;
    // Token numbers start at 1, so the cost of token n lands at index n-1.
    for (const std::string& name : ng.tokens) token_cost.push_back(token_insert_cost(name));
    ok = analyse(ng, an, diag) && complete(ng, token_cost, comp, diag) &&
         build_tables(ng, an, comp, t, diag);
  }
  // The notes are printed even if a later stage failed; when the run stopped before analyse, the
  // list is still empty.
  for (const ResolvedFollow& r : an.resolved)
    std::cout << where(ng.nonterminal_pos[r.nonterminal]) << resolved_note(ng, r) << "\n";
  for (const std::string& e : diag.errors) std::cerr << e << "\n";
  if (!ok) {
    std::cerr << "gramgen: " << diag.errors.size() << " error(s); no tables written\n";
    return 1;
  }

  std::string sources = source_names(files);
  std::string error;
  std::filesystem::create_directories(outdir);
  std::filesystem::path dir(outdir);
  // The || chain stops at the first failed write, so the texts after it are not attempted.
  if (!write_file((dir / "gram_tables.cpp").string(), tables_source(ng, t, sources), error) ||
      !write_file((dir / "gram_symbols.h").string(), symbols_header(ng, sources), error) ||
      !write_file((dir / "gram_listing.txt").string(), listing(ng, an, comp, t, sources),
                  error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << summary_line(ng, t) << "\n";
  return 0;
}
