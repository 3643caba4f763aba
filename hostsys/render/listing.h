// The listing: the step's output document as aligned text. An item is
// written as soon as it and every item before it are complete; at the end
// of the step the rest is written, an open table with the rows it got and
// marked incomplete. No pages; lines are at most as wide as their content.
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

class ListingWriter {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit ListingWriter(Sink sink) : sink_(std::move(sink)) {}

  // Writes every item not yet written that is complete and has only
  // written items before it; with final set, everything left.
  void flush(StepDocument& doc, bool final);

 private:
  bool flush_items(std::vector<std::unique_ptr<DocItem>>& items, bool final);
  // Writes the held titles, then TEXT.
  void write(const std::string& text);
  Sink sink_;
  std::string held_titles_;
};
