// The listing: the step's output document as aligned text. An item is
// written as soon as it and every item before it are complete; at the end
// of the step the rest is written, an open table with the rows it got and
// marked incomplete. No pages; lines are at most as wide as their content.
// A table whose every column declares its width has its widths fixed when
// it is published (each column the larger of that width and its heading;
// a wider cell widens its own line, never cut): its heading is written at
// publish and each row as it is added, so a long fit shows its progress;
// the items after it wait until it is closed.
// A title heads the output after it: it is written just before the next
// item that has text of its own, and a step whose titles head nothing
// (a model under NOPRINT) lists nothing.
#pragma once
#include <functional>
#include <string>

#include "render/document.h"

// Width within which titles are centred.
inline constexpr int kListingWidth = 80;

// The text of one finished item (a group: its heading only).
std::string render_item(const DocItem& item);
// True for a table whose every column declares its width.
bool widths_fixed_at_publish(const DocItem& table);

class ListingWriter {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit ListingWriter(Sink sink) : sink_(std::move(sink)) {}

  // Writes every item not yet written that is complete and has only
  // written items before it; with final set, everything left.
  void flush(StepDocument& doc, bool final);

 private:
  bool flush_items(std::vector<std::unique_ptr<DocItem>>& items, bool final);
  // Writes what a table of fixed widths got since the last flush.
  void write_growing_table(DocItem& table);
  // Writes the held titles, then TEXT.
  void write(const std::string& text);
  Sink sink_;
  std::string held_titles_;
};
