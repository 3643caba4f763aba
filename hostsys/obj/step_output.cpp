// One object system and listing writer per step, ended by a step clean-up.
#include "obj/step_output.h"

#include <cstdio>
#include <memory>

#include "env/host_system.h"
#include "msg/host_strings.h"
#include "step/step_scope.h"

namespace {

// The first step_objects() call of a step builds one StepOutput and registers the clean-up that
// takes it down. Until then each reported document change runs a partial flush, and the clean-up
// runs the last one.
void write_stdout(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

struct StepOutput {
  int step;
  std::unique_ptr<ObjectSystem> objects;
  ListingWriter listing;
};

ListingWriter::Sink listing_sink = &write_stdout;
std::unique_ptr<StepOutput> current;
std::map<int, StepDocument> finished;

void end_step_output() {
  std::unique_ptr<StepOutput> out = std::move(current);
  if (!out) return;
  // The last flush has to come before the move below, which empties the document that the listing
  // reads.
  out->listing.flush(out->objects->document(), true);
  finished[out->step] = std::move(out->objects->document());
}

}  // namespace

ObjectSystem& step_objects() {
  if (!current) {
    auto out = std::unique_ptr<StepOutput>(new StepOutput{
        host_system().step().number,
        std::make_unique<ObjectSystem>([](const HostString* h) { return host_string_text(h); }),
        ListingWriter(listing_sink)});
    // The callback holds this plain pointer. Moving the unique_ptr into current leaves the
    // StepOutput at the same address, so the pointer stays good.
    StepOutput* p = out.get();
    p->objects->set_on_change([p] { p->listing.flush(p->objects->document(), false); });
    current = std::move(out);
    step_add_cleanup(&end_step_output);
  }
  return *current->objects;
}

void set_listing_sink(ListingWriter::Sink sink) { listing_sink = sink ? std::move(sink) : &write_stdout; }

const std::map<int, StepDocument>& finished_step_documents() { return finished; }
void clear_finished_step_documents() { finished.clear(); }
