// The stored draws: one block per decision maker in data order, laid one
// after another in memory or written as one record each to the draws file.
// A decision maker is a run of usable rows with one ID value; the response
// is not looked at, so the prediction pass, which also predicts decision
// makers without a response, finds the same blocks as every other pass.
#include "host/host_vectors.h"
#include "model/mdl_draws.h"

namespace {

// Puts the block just made in the sink: the memory position moves on, or
// the buffer becomes one file record. 0, or 1 after a failed write.
int32_t put_block(const MdlDrawLayout* layout, const MdlDrawSink* sink, double** at) {
  const int64_t doubles = int64_t{layout->draw_count} * layout->width;
  if (sink->file == nullptr) {
    *at += doubles;
    return 0;
  }
  const int32_t rc = host_file_write(sink->file, *at, static_cast<int32_t>(doubles * 8));
  if (rc < 0) {
    host_status_print(nullptr, rc);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t mdl_draws_store(const MdlDrawLayout* layout, const MdlDrawRows* rows, MdlDrawGen* gen,
                        const MdlDrawSink* sink, int64_t* blocks) {
  *blocks = 0;
  double* at = sink->out;
  bool open = false;
  double id = 0.0;
  for (int64_t i = 0; i < rows->count; ++i) {
    const double* row = rows->first + i * rows->stride;
    if (!mdl_draws_row_usable(rows, row)) continue;
    const double row_id = rows->id_pos >= 0 ? row[rows->id_pos] : 0.0;
    if (open && row_id == id) continue;
    // A new decision maker: its block comes next in the generator's order.
    if (mdl_draws_layout_block(layout, gen, at) != 0 || put_block(layout, sink, &at) != 0) return 1;
    ++*blocks;
    open = true;
    id = row_id;
  }
  return open ? 0 : 1;
}
