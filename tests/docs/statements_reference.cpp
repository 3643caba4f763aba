// The statement reference against the grammar, both ways.
//
//   check_statements_reference GRAMGEN DOC GRAMMAR...
//
// runs `GRAMGEN --keywords FILE...` (the one reader of the grammar) and
// reads DOC, a Markdown file, and fails naming statement and word:
//   - when a statement has no section headed by its keyword, or no row of
//     a statement table naming its aliases;
//   - when an option has no row keyed by it in its statement's reference,
//     or its row lacks one of its aliases;
//   - when a value or other word of a statement is in no table of its
//     reference;
//   - when a table names a word that no statement it covers has;
//   - when a section that syntax errors point to is missing, or a statement
//     keyword has no row in the syntax errors' section table.
// A statement's reference is its section and every section that is not a
// statement's own which its section links to (#anchor), and on from
// there. Reference tables are those whose first heading cell is "option",
// "sub-option", "statement" or "word": their first column and the columns
// headed "aliases" and "values" hold words, which are the upper-case words
// inside `code spans` ("`NSIMUL=`" names NSIMUL).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parse/syntax_help.h"

extern char** environ;

namespace {

// ---------------------------------------------------------- the listing

struct Option {
  std::vector<std::string> names;  // the option, then its aliases
  std::vector<std::string> values;
};

struct Statement {
  std::vector<std::string> names;  // keyword, then aliases
  std::vector<Option> options;
  std::vector<std::string> words;  // every word, without a final "="
};

std::string bare(std::string w) {
  if (!w.empty() && w.back() == '=') w.pop_back();
  return w;
}

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(bare(w));
  return out;
}

std::vector<Statement> read_listing(const std::string& text) {
  std::vector<Statement> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      out.push_back({split_words(line), {}, {}});
      out.back().words = out.back().names;
      continue;
    }
    if (out.empty()) continue;
    Statement& s = out.back();
    const std::string kWords = "  words: ";
    if (line.rfind(kWords, 0) == 0) {
      for (const std::string& w : split_words(line.substr(kWords.size()))) s.words.push_back(w);
      continue;
    }
    size_t colon = line.find(" : ");
    Option o{split_words(line.substr(0, colon)),
             colon == std::string::npos ? std::vector<std::string>{} : split_words(line.substr(colon + 3))};
    for (const auto* list : {&o.names, &o.values}) s.words.insert(s.words.end(), list->begin(), list->end());
    s.options.push_back(o);
  }
  return out;
}

// ------------------------------------------------------------ the document

struct Section {
  int level = 0;
  std::string title, anchor;
  size_t begin = 0, end = 0;  // line indexes: the heading, and past the last
};

struct Row {
  size_t line = 0;
  std::vector<std::string> key;    // words of the first column
  std::vector<std::string> words;  // of the first, aliases and values columns
};

struct Doc {
  std::vector<std::string> lines;
  std::vector<Section> sections;
  std::vector<Row> rows;
};

std::string anchor_of(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(std::tolower(c));
    else if (c == ' ') out += '-';
  }
  return out;
}

// Upper-case words inside code spans: runs of letters, digits and "_"
// that begin with a letter or "_" and hold no lower-case letter.
std::vector<std::string> code_words(const std::string& cell) {
  std::vector<std::string> out;
  bool in_code = false;
  std::string run;
  auto flush = [&] {
    bool upper = !run.empty() && !std::isdigit(static_cast<unsigned char>(run[0])) &&
                 std::none_of(run.begin(), run.end(), [](unsigned char c) { return std::islower(c); });
    if (upper) out.push_back(run);
    run.clear();
  };
  for (unsigned char c : cell) {
    if (c == '`') {
      flush();
      in_code = !in_code;
    } else if (in_code && (std::isalnum(c) || c == '_')) {
      run += static_cast<char>(c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_code = false;
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '`') in_code = !in_code;
    if (c == '|' && !in_code) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  for (std::string& c : out) {
    size_t a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
    c = a == std::string::npos ? "" : c.substr(a, b - a + 1);
  }
  return out;
}

Doc read_doc(const std::string& text) {
  Doc d;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) d.lines.push_back(line);
  bool fenced = false;
  for (size_t i = 0; i < d.lines.size(); ++i) {
    const std::string& l = d.lines[i];
    if (l.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || l.empty() || l[0] != '#') continue;
    size_t level = l.find_first_not_of('#');
    if (level == std::string::npos || l[level] != ' ') continue;
    std::string title = l.substr(level + 1);
    d.sections.push_back({int(level), title, anchor_of(title), i, d.lines.size()});
  }
  for (size_t s = 0; s < d.sections.size(); ++s)
    for (size_t t = s + 1; t < d.sections.size(); ++t)
      if (d.sections[t].level <= d.sections[s].level) {
        d.sections[s].end = d.sections[t].begin;
        break;
      }
  static const std::set<std::string> kKeyHeads = {"option", "sub-option", "statement", "word"};
  for (size_t i = 0; i + 1 < d.lines.size(); ++i) {
    if (d.lines[i].rfind("|", 0) != 0 || (i > 0 && d.lines[i - 1].rfind("|", 0) == 0)) continue;
    std::vector<std::string> head = cells(d.lines[i]);
    std::string first = head.empty() ? "" : head[0];
    std::transform(first.begin(), first.end(), first.begin(), ::tolower);
    if (!kKeyHeads.count(first)) continue;
    std::vector<size_t> word_cols = {0};
    for (size_t c = 1; c < head.size(); ++c) {
      std::string h = head[c];
      std::transform(h.begin(), h.end(), h.begin(), ::tolower);
      if (h == "aliases" || h == "values") word_cols.push_back(c);
    }
    for (size_t j = i + 2; j < d.lines.size() && d.lines[j].rfind("|", 0) == 0; ++j) {
      std::vector<std::string> row = cells(d.lines[j]);
      Row r{j, row.empty() ? std::vector<std::string>{} : code_words(row[0]), {}};
      for (size_t c : word_cols)
        if (c < row.size())
          for (const std::string& w : code_words(row[c])) r.words.push_back(w);
      d.rows.push_back(r);
    }
  }
  return d;
}

// ------------------------------------------------------------- the check

class Checker {
 public:
  Checker(const std::vector<Statement>& stmts, const Doc& doc, const std::string& doc_name)
      : stmts_(stmts), doc_(doc), name_(doc_name) {
    for (const Statement& s : stmts) keywords_.insert(s.names.front());
  }

  std::vector<std::string> run() {
    std::vector<std::vector<bool>> covered;  // per statement, per line
    for (const Statement& s : stmts_) covered.push_back(check_statement(s));
    check_tables(covered);
    check_syntax_help();
    return problems_;
  }

 private:
  const Section* section_titled(const std::string& title) const {
    for (const Section& s : doc_.sections)
      if (s.title == title) return &s;
    return nullptr;
  }

  // The lines of a statement's reference: its section, then what it links
  // to that is not another statement's section, followed link by link.
  std::vector<bool> reference(const Section& own) const {
    std::vector<bool> in(doc_.lines.size(), false);
    std::vector<const Section*> todo = {&own};
    std::set<const Section*> seen = {&own};
    while (!todo.empty()) {
      const Section* s = todo.back();
      todo.pop_back();
      for (size_t i = s->begin; i < s->end; ++i) {
        in[i] = true;
        const std::string& l = doc_.lines[i];
        for (size_t at = l.find("](#"); at != std::string::npos; at = l.find("](#", at + 1)) {
          std::string anchor = l.substr(at + 3, l.find(')', at) - at - 3);
          for (const Section& t : doc_.sections)
            if (t.anchor == anchor && !keywords_.count(t.title) && seen.insert(&t).second) todo.push_back(&t);
        }
      }
    }
    return in;
  }

  const Row* row_keyed(const std::string& name, const std::vector<bool>* lines) const {
    for (const Row& r : doc_.rows)
      if ((!lines || (*lines)[r.line]) && !r.key.empty() && r.key.front() == name) return &r;
    return nullptr;
  }

  static bool has(const std::vector<std::string>& v, const std::string& w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  }

  void problem(const std::string& text) { problems_.push_back(name_ + ": " + text); }

  std::vector<bool> check_statement(const Statement& s) {
    const std::string& kw = s.names.front();
    const Section* own = section_titled(kw);
    if (!own) {
      problem(kw + ": no section is headed " + kw);
      return std::vector<bool>(doc_.lines.size(), false);
    }
    if (s.names.size() > 1) {
      const Row* r = row_keyed(kw, nullptr);
      for (size_t i = 1; i < s.names.size(); ++i)
        if (!r || !has(r->words, s.names[i]))
          problem(kw + ": the alias " + s.names[i] + " is in no statement row of " + kw);
    }
    std::vector<bool> ref = reference(*own);
    std::set<std::string> table_words;
    for (const Row& r : doc_.rows)
      if (ref[r.line]) table_words.insert(r.words.begin(), r.words.end());
    std::set<std::string> reported;
    for (const Option& o : s.options) {
      const Row* r = row_keyed(o.names.front(), &ref);
      if (!r) {
        problem(kw + ": " + o.names.front() + " has no row of its own in the reference of " + kw);
        reported.insert(o.names.front());
        continue;
      }
      for (size_t i = 1; i < o.names.size(); ++i)
        if (!has(r->words, o.names[i]))
          problem(kw + ": the alias " + o.names[i] + " is not in the row of " + o.names.front() + " (line " +
                  std::to_string(r->line + 1) + ")");
    }
    for (size_t i = 1; i < s.words.size(); ++i) {
      const std::string& w = s.words[i];
      if (has(s.names, w) || table_words.count(w) || !reported.insert(w).second) continue;
      problem(kw + ": the reference of " + kw + " lacks " + w);
    }
    return ref;
  }

  // Every word a table names belongs to a statement the table covers; a
  // table in no statement's reference answers to every statement.
  void check_tables(const std::vector<std::vector<bool>>& covered) {
    for (const Row& r : doc_.rows) {
      std::vector<const Statement*> by;
      for (size_t s = 0; s < stmts_.size(); ++s)
        if (covered[s][r.line]) by.push_back(&stmts_[s]);
      if (by.empty())
        for (const Statement& s : stmts_) by.push_back(&s);
      for (const std::string& w : r.words) {
        bool known = std::any_of(by.begin(), by.end(), [&](const Statement* s) { return has(s->words, w); });
        if (known) continue;
        std::string whose;
        for (size_t i = 0; i < by.size() && by.size() < stmts_.size(); ++i)
          whose += (i ? i + 1 == by.size() ? " or " : ", " : "") + by[i]->names.front();
        problem("line " + std::to_string(r.line + 1) + ": " + w + " is not a word of " +
                (whose.empty() ? std::string("any statement") : whose));
      }
    }
  }

  void check_syntax_help() {
    std::set<std::string> keyed;
    for (const SyntaxHelpSection& h : syntax_help_sections()) {
      keyed.insert(h.keyword);
      if (!section_titled(h.section))
        problem(std::string("syntax errors point to the section ") + h.section + ", which is missing");
    }
    for (const Statement& s : stmts_)
      for (const std::string& n : s.names)
        if (!keyed.count(n)) problem(s.names.front() + ": syntax errors after " + n + " point to no section");
  }

  const std::vector<Statement>& stmts_;
  const Doc& doc_;
  std::string name_;
  std::set<std::string> keywords_;
  std::vector<std::string> problems_;
};

// Runs ARGV without a shell; its standard output, or false.
bool run_capture(const std::vector<std::string>& argv, std::string& out) {
  int fd[2];
  if (pipe(fd) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fd[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: check_statements_reference GRAMGEN DOC GRAMMAR...\n";
    return 2;
  }
  const std::string gramgen = argv[1], doc_path = argv[2];
  const std::vector<std::string> grammar(argv + 3, argv + argc);
  std::vector<std::string> cmd = {gramgen, "--keywords"};
  cmd.insert(cmd.end(), grammar.begin(), grammar.end());
  std::string listing;
  if (!run_capture(cmd, listing)) {
    std::cerr << gramgen << " --keywords failed\n";
    return 2;
  }
  std::ifstream in(doc_path, std::ios::binary);
  if (!in) {
    std::cerr << doc_path << ": cannot be read\n";
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<Statement> stmts = read_listing(listing);
  Doc doc = read_doc(text.str());
  std::vector<std::string> problems = Checker(stmts, doc, doc_path).run();
  for (const std::string& p : problems) std::cout << p << "\n";
  if (!problems.empty()) {
    std::cout << problems.size() << " problem(s) in " << doc_path << "\n";
    return 1;
  }
  std::cout << doc_path << " names every word of " << stmts.size() << " statements, and no other\n";
  return 0;
}
