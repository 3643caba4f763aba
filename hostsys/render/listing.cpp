// Listing layout: titles centred, a group's label as a heading, a table's
// label above it with spanning headers over its column headings; numbers
// right-aligned, texts left-aligned; a minimum width never cuts a value.
#include "render/listing.h"

#include <algorithm>

#include <cmath>

#include "render/cell_format.h"

namespace {

// Lays out document items as text and writes them to the sink in document order. Rendering a table
// takes two passes: table_layout finds the column widths and header runs, then table_head and
// table_row pad every cell to them. ListingWriter decides when an item goes out; it keeps its
// progress in the items themselves (listed, heading_listed, rows_listed), so flush can be called
// again on the same growing document without writing anything twice. Widths count bytes of the
// strings.
std::string pad_right(const std::string& s, size_t w) {
  return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

std::string pad_left(const std::string& s, size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

std::string centred(const std::string& s, size_t w) {
  if (s.size() >= w) return s;
  // An odd blank goes to the right: 2 characters in a width of 5 get 1 blank before and 2 after.
  size_t left = (w - s.size()) / 2;
  return std::string(left, ' ') + s + std::string(w - s.size() - left, ' ');
}

void rtrim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

bool is_number_column(const DocColumn& c) { return c.type == ColumnType::Int || c.type == ColumnType::Double; }

std::string heading_of(const DocColumn& c) { return c.label.empty() ? c.name : c.label; }

// Lines of cells joined by two blanks, trailing blanks dropped.
std::string join_line(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += "  ";
    line += cells[i];
  }
  rtrim(line);
  return line + "\n";
}

// A table's column widths and its runs of spanning headers.
struct TableLayout {
  std::vector<size_t> width;
  // Each column belongs to one run. Neighbours without a header form a run too, whose blank text
  // keeps the later headers above their columns.
  std::vector<std::pair<size_t, size_t>> spans;  // [first, last] of one header
  bool any_header = false;
};

std::vector<std::string> row_texts(const DocItem& t, const std::vector<DocCell>& row) {
  std::vector<std::string> r;
  for (size_t j = 0; j < t.columns.size(); ++j) {
    const DocColumn& c = t.columns[j];
    // A row shorter than the column list is filled with empty texts; cells past the last column
    // are not shown.
    r.push_back(j < row.size() ? format_cell(row[j], c.format, c.format_name) : "");
  }
  return r;
}

// Fixed widths leave the cells out: the rows are not known at publish.
TableLayout table_layout(const DocItem& t, bool fixed) {
  TableLayout l;
  size_t n = t.columns.size();
  l.width.resize(n);
  // Starts from the larger of the declared width and the heading; a negative width counts as 0.
  for (size_t j = 0; j < n; ++j)
    l.width[j] = std::max<size_t>(static_cast<size_t>(std::max(t.columns[j].width, 0)), heading_of(t.columns[j]).size());
  if (!fixed)
    for (const auto& row : t.rows) {
      std::vector<std::string> r = row_texts(t, row);
      for (size_t j = 0; j < n; ++j) l.width[j] = std::max(l.width[j], r[j].size());
    }
  // Spanning headers: a run of neighbouring columns with one header; the
  // run's last column widens when the header is wider than the run.
  for (size_t j = 0; j < n;) {
    size_t k = j;
    while (k + 1 < n && t.columns[k + 1].header == t.columns[j].header) ++k;
    if (!t.columns[j].header.empty()) {
      l.any_header = true;
      size_t span = 0;
      // The run's width includes the two blanks join_line puts between columns. Widths 6 and 8
      // make 16, so a header of 20 characters widens the last column from 8 to 12. This needs the
      // final cell widths and so comes after the rows.
      for (size_t m = j; m <= k; ++m) span += l.width[m] + (m > j ? 2 : 0);
      if (t.columns[j].header.size() > span) l.width[k] += t.columns[j].header.size() - span;
    }
    l.spans.push_back({j, k});
    j = k + 1;
  }
  return l;
}

// The label, the spanning headers and the column headings.
std::string table_head(const DocItem& t, const TableLayout& l) {
  std::string out;
  if (!t.label.empty()) out += t.label + "\n\n";
  if (l.any_header) {
    std::vector<std::string> cells;
    for (auto [j, k] : l.spans) {
      // Measured again from the widened columns, so no header is wider than its span here.
      size_t span = 0;
      for (size_t m = j; m <= k; ++m) span += l.width[m] + (m > j ? 2 : 0);
      cells.push_back(centred(t.columns[j].header, span));
    }
    out += join_line(cells);
  }
  std::vector<std::string> heads;
  for (size_t j = 0; j < t.columns.size(); ++j) {
    const DocColumn& c = t.columns[j];
    heads.push_back(is_number_column(c) ? pad_left(heading_of(c), l.width[j]) : pad_right(heading_of(c), l.width[j]));
  }
  return out + join_line(heads);
}

std::string table_row(const DocItem& t, const TableLayout& l, const std::vector<DocCell>& row) {
  std::vector<std::string> r = row_texts(t, row), cells;
  for (size_t j = 0; j < t.columns.size(); ++j)
    cells.push_back(is_number_column(t.columns[j]) ? pad_left(r[j], l.width[j]) : pad_right(r[j], l.width[j]));
  return join_line(cells);
}

std::string table_end(const DocItem& t) {
  std::string out;
  if (!t.complete)
    out += "(incomplete: the step ended after " + std::to_string(t.rows.size()) + " row" +
           (t.rows.size() == 1 ? "" : "s") + ", before the table was closed)\n";
  return out + "\n";
}

std::string render_table(const DocItem& t) {
  // The same choice as in ListingWriter, so a table rendered whole lines up like one written row
  // by row.
  TableLayout l = table_layout(t, widths_fixed_at_publish(t));
  std::string out = table_head(t, l);
  for (const auto& row : t.rows) out += table_row(t, l, row);
  return out + table_end(t);
}

std::string render_facts(const DocItem& f) {
  std::string out;
  if (!f.label.empty()) out += f.label + "\n\n";
  size_t label_w = 0, value_w = 0;
  std::vector<std::string> values;
  // The first pass formats the values and finds both widths; the second can then align the lines.
  for (const DocFact& x : f.facts) {
    values.push_back(format_cell(x.value, x.format, ""));
    label_w = std::max(label_w, x.label.size());
    value_w = std::max({value_w, values.back().size(), static_cast<size_t>(std::max(x.width, 0))});
  }
  for (size_t i = 0; i < f.facts.size(); ++i) {
    // A fact list has no column type, so each value is aligned by its own kind.
    bool number = f.facts[i].value.kind != DocCell::Kind::Text;
    out += join_line({pad_right(f.facts[i].label, label_w),
                      number ? pad_left(values[i], value_w) : pad_right(values[i], value_w)});
  }
  if (!f.complete) out += "(incomplete: the step ended before the list was closed)\n";
  return out + "\n";
}

std::string coef_text(double v) { return format_double(v, 0, ""); }

// One line: lhs = constant + terms, or lhs = 0 without either.
std::string render_one_equation(const DocEquation& e) {
  std::string out = e.lhs + " =";
  bool first = true;
  auto term = [&](double coef, const std::string& name) {
    // A host missing value is a NaN with its sign bit set. It must not be negated: that would
    // clear the bit, and missing_text would no longer recognise it.
    bool negative = std::signbit(coef) && !std::isnan(coef);
    std::string mag = coef_text(negative ? -coef : coef);
    if (first) {
      // The first term carries its sign directly, later ones as an operator: constant 1.5 with
      // terms -2 x and 3 z gives "y = 1.5 - 2 * x + 3 * z", and without the constant "y = -2 * x +
      // 3 * z".
      out += negative ? " -" + mag : " " + mag;
    } else {
      out += negative ? " - " + mag : " + " + mag;
    }
    if (!name.empty()) out += " * " + name;
    first = false;
  };
  // A zero constant is left out, but a term with a zero coefficient is still shown.
  if (e.constant != 0) term(e.constant, "");
  for (const DocTerm& t : e.terms) term(t.coef, t.name);
  if (first) out += " 0";
  return out + "\n";
}

std::string render_equation(const DocItem& e) {
  std::string out = e.label.empty() ? "" : e.label + "\n\n";
  for (const DocEquation& eq : e.equations) out += render_one_equation(eq);
  if (!e.complete) out += "(incomplete: the step ended before the equation was closed)\n";
  return out + "\n";
}

}  // namespace

bool widths_fixed_at_publish(const DocItem& t) {
  // Without the test for no columns, the loop would find nothing to object to and return true.
  if (t.kind != ItemKind::Table || t.columns.empty()) return false;
  for (const DocColumn& c : t.columns)
    if (c.width <= 0) return false;
  return true;
}

std::string render_item(const DocItem& item) {
  switch (item.kind) {
    case ItemKind::Title: {
      std::string line = centred(item.text, kListingWidth);
      rtrim(line);
      return line + "\n\n";
    }
    case ItemKind::Group: return (item.label.empty() ? item.name : item.label) + "\n\n";
    case ItemKind::Table: return render_table(item);
    case ItemKind::Facts: return render_facts(item);
    case ItemKind::Equation: return render_equation(item);
    case ItemKind::Note:
    case ItemKind::Line: return item.text + "\n";
  }
  return "";
}

void ListingWriter::flush(StepDocument& doc, bool final) {
  flush_items(doc.items, final);
  // Titles that head nothing are not listed.
  if (final) held_titles_.clear();
}

void ListingWriter::write(const std::string& text) {
  // Held titles and text reach the sink in one call; the titles are then dropped so that they head
  // only this output.
  sink_(held_titles_ + text);
  held_titles_.clear();
}

// False when it stopped at an item that may not be written yet.
bool ListingWriter::flush_items(std::vector<std::unique_ptr<DocItem>>& items, bool final) {
  // The first item that must wait stops the walk, and the false result passes up through the
  // enclosing groups, so nothing after it is written early.
  for (auto& p : items) {
    DocItem& it = *p;
    if (it.listed) continue;
    if (it.kind == ItemKind::Group) {
      if (!it.heading_listed) {
        write(render_item(it));
        it.heading_listed = true;
      }
      if (!flush_items(it.items, final)) return false;
      // An open group holds back what follows even when all its items are written, since more may
      // still be added to it.
      if (!it.complete && !final) return false;
      it.listed = true;
      continue;
    }
    if (widths_fixed_at_publish(it)) {
      write_growing_table(it);
      if (!it.complete && !final) return false;
      write(table_end(it));
      it.listed = true;
      continue;
    }
    if (!it.complete && !final) return false;
    if (it.kind == ItemKind::Title)
      held_titles_ += render_item(it);
    else
      write(render_item(it));
    it.listed = true;
  }
  return true;
}

void ListingWriter::write_growing_table(DocItem& t) {
  // With fixed set, the layout depends only on the columns, so later flushes get the same widths
  // as the heading did.
  TableLayout l = table_layout(t, true);
  std::string text;
  if (!t.heading_listed) text = table_head(t, l);
  // rows_listed lives in the item, so the next flush goes on at the first new row.
  for (; t.rows_listed < t.rows.size(); ++t.rows_listed) text += table_row(t, l, t.rows[t.rows_listed]);
  t.heading_listed = true;
  if (!text.empty()) write(text);
}
