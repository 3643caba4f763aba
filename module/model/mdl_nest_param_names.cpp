// Nested-logit parameter names. The whole name is measured before anything
// is written, so two-digit levels and node ids cannot run past the buffer.
#include "model/mdl_nest_param_names.h"
#include "msg_names.h"

#include <cstring>

#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "model/nest_tree.h"

namespace {

struct Piece {
  const char* chars;
  int32_t length;
};

// Joins the pieces into NAME: the length, or -1 after 688/373 naming
// TOO_LONG when they do not fit.
int32_t join(const Piece* pieces, int32_t count, const Piece& too_long, char name[32]) {
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += pieces[i].length;
  if (total > kNestNameMax) {
    host_msg_issue(msg::name_too_long, too_long.length, too_long.chars);
    return -1;
  }
  std::memset(name, ' ', kNestNameMax);
  int32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (pieces[i].length > 0) std::memcpy(name + at, pieces[i].chars, static_cast<size_t>(pieces[i].length));
    at += pieces[i].length;
  }
  return total;
}

}  // namespace

int32_t mdl_nest_utility_name(const char* var, int32_t var_length, int32_t level, int32_t id, char name[32]) {
  char lev[12];
  char ids[12];
  const int32_t var_len = var_length > 0 ? var_length : 0;
  const Piece whole{var, var_len};
  Piece pieces[4] = {whole, {"_L", 2}, {lev, rt_int_to_text(level, lev)}, {"", 0}};
  int32_t count = 3;
  if (id >= 0) {
    ids[0] = 'G';
    pieces[count++] = {ids, 1 + rt_int_to_text(id, ids + 1)};
  }
  return join(pieces, count, whole, name);
}

int32_t mdl_nest_iv_name(int32_t level, int32_t id, int32_t member, char name[32]) {
  char lev[12];
  char ids[13];
  char mem[13];
  ids[0] = 'G';
  mem[0] = 'C';
  Piece pieces[4] = {{"INC_L", 5}, {lev, rt_int_to_text(level, lev)}, {ids, 1 + rt_int_to_text(id, ids + 1)}, {"", 0}};
  int32_t count = 3;
  if (member >= 0) pieces[count++] = {mem, 1 + rt_int_to_text(member, mem + 1)};
  // The message names the stem, the part a user can recognise.
  char stem[40];
  int32_t stem_len = 0;
  for (int32_t i = 0; i < 3; ++i) {
    std::memcpy(stem + stem_len, pieces[i].chars, static_cast<size_t>(pieces[i].length));
    stem_len += pieces[i].length;
  }
  return join(pieces, count, Piece{stem, stem_len}, name);
}

int32_t mdl_nest_iv_stem_length(const char* name, int32_t name_length) {
  // The stem's own letters stop at its "G"; the member's "C" follows the id.
  int32_t at = 0;
  while (at < name_length && name[at] != 'G') ++at;
  while (at < name_length && name[at] != 'C') ++at;
  return at;
}

int32_t mdl_nest_iv_name_members(const NestTree* tree, int32_t level, int32_t node, int32_t same_scale,
                                 int32_t sp_scale, int32_t* members) {
  const NestLevel* lv = level >= 2 ? mdl_nest_level(tree, level) : nullptr;
  if (!lv || node < 0 || node >= lv->node_count) return 0;
  const NestNode& n = lv->nodes[node];
  if (n.no_child_iv || n.member_count <= 0) return 0;
  if (same_scale) {
    members[0] = -1;
    return 1;
  }
  int32_t count = 0;
  bool single_named = false;
  for (int32_t m = 0; m < n.member_count; ++m) {
    const int32_t code = n.members[m];
    if (sp_scale) {
      const int32_t child = mdl_nest_find_node(tree, level - 1, node, code);
      if (child < 0) continue;
      if (mdl_nest_level(tree, level - 1)->nodes[child].member_count < 2) {
        if (single_named) continue;
        single_named = true;
      }
    }
    members[count++] = code;
  }
  return count;
}
