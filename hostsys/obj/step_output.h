// The output of the current step: its object system, made at the first use
// in a step, and the listing that follows the document as it grows. At the
// end of the step (a clean-up of the step scope) the rest of the listing is
// written, the objects are freed and the document is kept for the run's
// JSON document.
#pragma once
#include <map>

#include "obj/object_system.h"
#include "render/listing.h"

// The current step's object system.
ObjectSystem& step_objects();

// Where the listing goes; standard output unless a test sets another.
void set_listing_sink(ListingWriter::Sink sink);

// Documents of the steps that ended, by step number.
const std::map<int, StepDocument>& finished_step_documents();
void clear_finished_step_documents();
