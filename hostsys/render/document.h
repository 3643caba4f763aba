// The output document of one step: titles, groups, tables, fact lists,
// notes, equations and listing lines in the order the procedure made them.
// The object system fills it; the listing and the JSON writer read it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One typed value: a table cell or a fact.
struct DocCell {
  enum class Kind { Int, Double, Text };
  Kind kind = Kind::Double;
  int64_t i = 0;
  double d = 0;
  std::string text;

  static DocCell of_int(int64_t v) {
    DocCell c;
    c.kind = Kind::Int;
    c.i = v;
    return c;
  }
  static DocCell of_double(double v) {
    DocCell c;
    c.kind = Kind::Double;
    c.d = v;
    return c;
  }
  static DocCell of_text(std::string v) {
    DocCell c;
    c.kind = Kind::Text;
    c.text = std::move(v);
    return c;
  }
};

enum class ColumnType { Int, Double, Char, String };

struct DocColumn {
  std::string name;
  std::string label;
  std::string header;       // spanning heading (attribute 339), may be empty
  ColumnType type = ColumnType::Double;
  int32_t value_type = 5;   // the column type the procedure gave (3, 4, 5, 6, 66)
  int32_t char_len = 0;     // character columns: bytes or the codes -32, -256
  int32_t width = 0;        // minimum width; 0 when not given
  int32_t format = 0;       // display format code
  std::string format_name;  // e.g. "PVALUE"; overrides the code
};

struct DocFact {
  std::string label;
  DocCell value;
  int32_t width = 0;
  int32_t format = 0;
};

struct DocTerm {
  double coef = 0;
  std::string name;
};

// One equation of an equation object: lhs = constant + the terms.
struct DocEquation {
  std::string lhs;
  double constant = 0;
  std::vector<DocTerm> terms;
};

// Extra items kept as the procedure sent them (JSON only).
using DocExtras = std::map<std::string, DocCell>;

enum class ItemKind { Title, Group, Table, Facts, Note, Equation, Line };

struct DocItem {
  ItemKind kind = ItemKind::Line;
  bool complete = true;  // closed (tables, fact lists, equations, groups)
  bool listed = false;   // already written to the listing

  std::string name;
  std::string label;
  std::string text;      // titles, notes, lines
  std::string template_name;
  std::string description;
  int32_t title_line = 0;
  DocExtras extras;

  // Groups.
  std::vector<std::unique_ptr<DocItem>> items;
  // Groups, and tables written while they grow: the heading is written.
  bool heading_listed = false;

  // Tables.
  std::vector<DocColumn> columns;
  std::vector<std::vector<DocCell>> rows;
  size_t rows_listed = 0;  // rows written while the table grows
  std::map<std::string, int32_t> options;

  // Fact lists.
  std::vector<DocFact> facts;

  // Equations, one per equation begun.
  std::vector<DocEquation> equations;
};

struct StepDocument {
  std::vector<std::unique_ptr<DocItem>> items;
};

inline const char* item_kind_name(ItemKind k) {
  switch (k) {
    case ItemKind::Title: return "title";
    case ItemKind::Group: return "group";
    case ItemKind::Table: return "table";
    case ItemKind::Facts: return "facts";
    case ItemKind::Note: return "note";
    case ItemKind::Equation: return "equation";
    case ItemKind::Line: return "line";
  }
  return "line";
}

inline const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Int: return "int";
    case ColumnType::Double: return "double";
    case ColumnType::Char: return "char";
    case ColumnType::String: return "string";
  }
  return "double";
}
