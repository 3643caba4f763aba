// The NEST statement into the levels and nodes of a model's nest tree, with
// every check of the statement. A level's nodes are ordered so that the
// children of each upper node stand together in the order of their parents.
#include <algorithm>
#include <cstring>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "host/rt_text.h"
#include "model/mdl_value_text.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

// Turns the parsed NEST statement into levels, nodes, parents and sorted alternatives, and stops
// with a message at the first check that fails. mdl_nest_tree_build reads the record's lists into
// a Builder and checks the clauses. It then builds the levels from 1 upwards, because an upper
// level orders its nodes by those of the level below. link_and_collect finds the parents last,
// when all nodes have their final places. The result is -1 after a failure, 0 when no tree is
// built, and otherwise the number of levels.
constexpr int32_t kNoNumber = 2147483647;  // an item without a number after @
// The ranking takes only first children below this value, because its search starts from it as the
// best so far.
constexpr int32_t kNoIndex = 30000;        // the ranking's "no first child"

// The NEST record's lists: per clause its LEVEL integers and its items, per
// item its members and its integers after @, each list with the running
// counts the parser keeps.
enum NestSlot : int32_t {
  kMembers = 1,
  kMemberEnds = 2,
  kLevels = 3,
  kNumbers = 4,
  kLevelEnds = 5,
  kNumberEnds = 6,
  kItemEnds = 7,
};

// A view that owns nothing: v points into the statement record or at the array slot_values
// allocated.
struct List {
  const int32_t* v = nullptr;
  int32_t n = 0;
};

// A list of running counts (int32 elements).
List slot_list(const StmtRecord* r, int32_t slot) {
  // A record with fewer slots counts as one where the option was not given, and both yield an
  // empty list.
  if (slot >= r->slot_count) return {};
  const OptionSlot& s = r->slots[slot];
  if (!s.given || !s.elements || s.value.count <= 0) return {};
  return {static_cast<const int32_t*>(s.elements), s.value.count};
}

// A list of written numbers (double elements) as their integer parts: 0,
// or 1 after 688/5101 for one without an int32 integer part.
int32_t slot_values(const StmtRecord* r, int32_t slot, List* out) {
  *out = {};
  if (slot >= r->slot_count) return 0;
  const OptionSlot& s = r->slots[slot];
  if (!s.given || !s.elements || s.value.count <= 0) return 0;
  const auto* numbers = static_cast<const double*>(s.elements);
  auto* ints = static_cast<int32_t*>(
      proc_alloc_or_end(host_env->proc_allocator, int64_t{s.value.count} * static_cast<int64_t>(sizeof(int32_t)), kHostAllocZeroed));
  for (int32_t i = 0; i < s.value.count; ++i) {
    if (!rt_trunc_to_int32(numbers[i], &ints[i])) {
      host_msg_issue(msg::value_not_int32, int32_t{4}, "NEST", numbers[i]);
      return 1;
    }
  }
  *out = {ints, s.value.count};
  return 0;
}

// A nest's number goes into its parameters' names, which hold it only
// within the range a CHOICE= value that names a nest has.
constexpr int32_t kNestNumberLowest = -9999;
// Both ends take five characters: -9999 with its sign, 99999 without one.
constexpr int32_t kNestNumberHighest = 99999;

// Only numbers written after @ come here. As kNoNumber is above the range, no written number that
// passes can be mistaken for a missing one.
int32_t check_nest_numbers(const List& numbers) {
  for (int32_t i = 0; i < numbers.n; ++i)
    if (numbers.v[i] < kNestNumberLowest || numbers.v[i] > kNestNumberHighest) {
      host_msg_issue(msg::nest_number_out_of_range, static_cast<double>(numbers.v[i]));
      return 1;
    }
  return 0;
}

// [begin, end) of entry i of a running-count list.
int32_t run_begin(const List& ends, int32_t i) { return i <= 0 || i > ends.n ? 0 : ends.v[i - 1]; }
// With ends {2, 5}, entry 0 is [0, 2) and entry 1 is [2, 5). For the index just past the list the
// end is 0 but the begin is 5, so the length can be negative and callers test for more than 0
// rather than for not 0.
int32_t run_end(const List& ends, int32_t i) { return i < 0 || i >= ends.n ? 0 : ends.v[i]; }

// The statement's lists and the tree they fill. Items are numbered through all clauses, not from 0
// in each one: item_ends gives a clause its range of items, and member_ends and number_ends give
// an item its ranges of members and numbers.
struct Builder {
  NestTree* tree;
  List members, member_ends, levels, numbers, level_ends, number_ends, item_ends;
  // Also the number of levels, once check_clauses has passed.
  int32_t clauses;
  int32_t ordinal;
  // Two characters without a terminator, so messages pass the length 2 with it.
  char suffix[2];

  int32_t item_begin(int32_t clause) const { return run_begin(item_ends, clause); }
  int32_t item_end(int32_t clause) const { return run_end(item_ends, clause); }
  List item_members(int32_t item) const {
    const int32_t b = run_begin(member_ends, item);
    const int32_t e = run_end(member_ends, item);
    return e > b ? List{members.v + b, e - b} : List{};
  }
  int32_t item_number_count(int32_t item) const { return run_end(number_ends, item) - run_begin(number_ends, item); }
  // The first number is the only one, as check_clauses refuses an item with more.
  int32_t item_number(int32_t item) const {
    return item_number_count(item) > 0 ? numbers.v[run_begin(number_ends, item)] : kNoNumber;
  }

  // Returns -1 so that a check can issue its message and leave in one statement.
  int32_t fail_ordinal(HostMsgId id) const {
    host_msg_issue(id, ordinal, int32_t{2}, suffix);
    return -1;
  }
};

int32_t fail(HostMsgId id) {
  host_msg_issue(id);
  return -1;
}

template <typename T>
T* alloc(int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(proc_alloc_or_end(host_env->proc_allocator, count * static_cast<int64_t>(sizeof(T)), kHostAllocZeroed));
}

// Looks for each member among those before it: {3, 5, 3} is caught at i = 2. It sees one item
// only; an alternative repeated across items is caught in link_and_collect.
bool has_repeat(const List& m) {
  for (int32_t i = 1; i < m.n; ++i)
    if (rt_count_equal(m.v, i, &m.v[i], kElemInt32B) > 0) return true;
  return false;
}

// Copies the members, so the node does not depend on the statement's lists. The three arrays are
// separate blocks here, which append_members needs to free them one by one; in a tree built from
// the data they are parts of blocks shared by a level.
void set_members(NestNode& node, const List& m) {
  node.members = alloc<int32_t>(m.n);
  if (m.n > 0) std::memcpy(node.members, m.v, static_cast<size_t>(m.n) * sizeof(int32_t));
  node.member_count = m.n;
  node.member_work = alloc<double>(m.n);
  node.member_probs = alloc<double>(m.n);
}

// A repeated item's members join its node: the arrays grow, the old ones go
// back to the procedure allocator.
void append_members(NestNode& node, const List& m) {
  if (m.n <= 0) return;
  const int32_t total = node.member_count + m.n;
  int32_t* grown = alloc<int32_t>(total);
  // The old members must be copied before their block is freed below. The two work arrays are not
  // copied, since they hold no results yet.
  if (node.member_count > 0) std::memcpy(grown, node.members, static_cast<size_t>(node.member_count) * sizeof(int32_t));
  std::memcpy(grown + node.member_count, m.v, static_cast<size_t>(m.n) * sizeof(int32_t));
  if (node.members) rt_free(host_env->proc_allocator, node.members);
  if (node.member_work) rt_free(host_env->proc_allocator, node.member_work);
  if (node.member_probs) rt_free(host_env->proc_allocator, node.member_probs);
  node.members = grown;
  node.member_count = total;
  node.member_work = alloc<double>(total);
  node.member_probs = alloc<double>(total);
}

int32_t find_id(const NestLevel& lv, int32_t id) {
  for (int32_t j = 0; j < lv.node_count; ++j)
    if (lv.nodes[j].id == id) return j;
  return -1;
}

// "@"-less items: only the first item of the top level.
int32_t check_unnumbered(const Builder& b, int32_t clause, int32_t level) {
  for (int32_t it = b.item_begin(clause); it < b.item_end(clause); ++it) {
    if (b.item_number_count(it) > 0) continue;
    if (level != b.tree->level_count) return fail(msg::nest_number_missing);
    if (it != b.item_begin(clause)) return fail(msg::nest_first_only_unnumbered);
  }
  return 0;
}

// Makes one node per distinct number in order of first appearance, the order the upper levels are
// ranked by. Items {1, 2} @1, {3} @2 and {4} @1 give node 0 with members 1, 2, 4 and node 1 with
// member 3, and alt_count 4.
int32_t build_level_one(Builder& b, NestLevel& lv, int32_t clause) {
  const int32_t first = b.item_begin(clause);
  const int32_t items = b.item_end(clause) - first;
  // The item count is an upper bound; node_count, zero from the allocation, grows to the nodes
  // really used.
  lv.nodes = alloc<NestNode>(items);
  for (int32_t it = first; it < first + items; ++it) {
    const List m = b.item_members(it);
    if (has_repeat(m)) return b.fail_ordinal(msg::nest_member_repeated);
    // Counts every member, repeats across items included. The sum is the number of distinct
    // alternatives only because link_and_collect refuses such repeats.
    b.tree->alt_count += m.n;
    const int32_t number = b.item_number(it);
    const int32_t seen = find_id(lv, number);
    if (seen >= 0) {
      append_members(lv.nodes[seen], m);
      continue;
    }
    NestNode& node = lv.nodes[lv.node_count++];
    node.id = number;
    set_members(node, m);
  }
  // An empty nest would be fitted with a parameter no data can move.
  for (int32_t j = 0; j < lv.node_count; ++j)
    if (lv.nodes[j].member_count == 0) {
      host_msg_issue(msg::nest_no_members, lv.nodes[j].id, int32_t{1});
      return -1;
    }
  return 0;
}

// Works in four steps: the distinct numbers, each one's children, the ranks, then the nodes at
// their ranks. Here i is an item of the clause, k a distinct number in order of appearance, and
// rank a place in lv.nodes. With nodes 1, 2, 3 below and items {3} @1 and {1, 2} @2, first_child
// is {2, 0} and rank_of {1, 0}, so number 2 becomes the first node.
int32_t build_upper_level(Builder& b, NestLevel& lv, const NestLevel& below, int32_t clause, int32_t level) {
  const int32_t first = b.item_begin(clause);
  const int32_t items = b.item_end(clause) - first;
  lv.nodes = alloc<NestNode>(items);
  // The level's sums serve as marks meanwhile, -1 for a repeated number and 0 for its first item.
  // This needs one element per item, not per node.
  double* work = lv.node_sums;
  // Nodes: one per distinct number, repeats marked.
  int32_t* ids = alloc<int32_t>(items);
  int32_t nodes = 0;
  for (int32_t i = 0; i < items; ++i) {
    const int32_t number = b.item_number(first + i);
    if (rt_count_equal(ids, nodes, &number, kElemInt32B) > 0) {
      work[i] = -1.0;
      continue;
    }
    ids[nodes++] = number;
    work[i] = 0.0;
  }
  // Children: the nodes below named by the item or a later repeat of it,
  // which must stand together.
  uint8_t* marked = alloc<uint8_t>(below.node_count);
  int32_t* first_child = alloc<int32_t>(nodes);
  int32_t* creator = alloc<int32_t>(nodes);
  for (int32_t i = 0, k = 0; i < items; ++i) {
    if (work[i] < 0.0) continue;
    const int32_t number = b.item_number(first + i);
    if (below.node_count > 0) std::memset(marked, 0, static_cast<size_t>(below.node_count));
    // Starting at i is enough, since item i is the first with its number.
    for (int32_t r = i; r < items; ++r) {
      if (b.item_number(first + r) != number) continue;
      const List m = b.item_members(first + r);
      for (int32_t c = 0; c < below.node_count; ++c)
        if (rt_count_equal(m.v, m.n, &below.nodes[c].id, kElemInt32B) > 0) marked[c] = 1;
    }
    int32_t lo = -1, hi = -1, count = 0;
    for (int32_t c = 0; c < below.node_count; ++c) {
      if (!marked[c]) continue;
      if (lo < 0) lo = c;
      hi = c;
      ++count;
    }
    // Marks at children 0 and 2 span 3 places but count 2, so they are refused. An item whose
    // members match no node below is refused too.
    if (count == 0 || hi - lo + 1 != count) return fail(msg::nest_members_not_consecutive);
    first_child[k] = lo;
    creator[k++] = i;
  }
  // Ranks in ascending order of the first child, the first rank to the node
  // that starts at child 0.
  int32_t* rank_of = alloc<int32_t>(nodes);
  int32_t last = -1;
  // Each round takes the smallest first child above the last one taken, so the nodes follow their
  // children's order.
  for (int32_t rank = 0; rank < nodes; ++rank) {
    int32_t best = kNoIndex, at = -1;
    for (int32_t k = 0; k < nodes; ++k)
      if (first_child[k] > last && first_child[k] < best) {
        best = first_child[k];
        at = k;
      }
    // The first rank must start at child 0, or the nodes before it would have no parent. A child
    // left out further on passes here and is refused as an orphan in link_and_collect.
    const bool gap = rank == 0 ? best != 0 : at < 0;
    if (gap || at < 0) {
      host_msg_issue(msg::nest_levels_mismatch, level);
      return -1;
    }
    // Two nodes that start at the same child would both claim it, and neither could come first.
    for (int32_t k = 0; k < nodes; ++k)
      if (k != at && first_child[k] == best) {
        host_msg_issue(msg::nest_levels_mismatch, level);
        return -1;
      }
    rank_of[at] = rank;
    last = best;
  }
  lv.node_count = nodes;
  for (int32_t k = 0; k < nodes; ++k) {
    const int32_t i = creator[k];
    const List m = b.item_members(first + i);
    if (has_repeat(m)) return b.fail_ordinal(msg::nest_member_repeated);
    NestNode& node = lv.nodes[rank_of[k]];
    node.id = b.item_number(first + i);
    set_members(node, m);
    // Later items with the number are joined in the order written, the same items whose members
    // marked the children above.
    for (int32_t r = i + 1; r < items; ++r) {
      if (b.item_number(first + r) != node.id) continue;
      const List more = b.item_members(first + r);
      if (has_repeat(more)) return b.fail_ordinal(msg::nest_member_repeated);
      append_members(node, more);
    }
  }
  return 0;
}

// Levels that are distinct, at least 1 and have the clause count as their largest are exactly 1 to
// that count. Clauses for levels 1, 2 and 4 fail, as the largest is 4 and there are 3 clauses.
// mdl_nest_tree_build relies on this when it uses level - 1 as an index.
int32_t check_clauses(Builder& b) {
  int32_t largest = 0;
  for (int32_t c = 0; c < b.clauses; ++c) {
    if (run_end(b.level_ends, c) - run_begin(b.level_ends, c) != 1) return b.fail_ordinal(msg::nest_level_one_number);
    const int32_t l = b.levels.v[run_begin(b.level_ends, c)];
    if (l < 1) {
      host_msg_issue(msg::nest_level_not_allowed, l);
      return -1;
    }
    for (int32_t d = 0; d < c; ++d)
      if (b.levels.v[run_begin(b.level_ends, d)] == l) {
        host_msg_issue(msg::nest_level_twice, l);
        return -1;
      }
    largest = rt_max_int(largest, l);
  }
  if (largest < 1 || largest != b.clauses) return fail(msg::nest_level_count);
  // Items without a number pass here and are left to check_unnumbered, which knows their level.
  for (int32_t it = 0; it < b.number_ends.n; ++it)
    if (b.item_number_count(it) > 1) return b.fail_ordinal(msg::nest_level_one_number);
  for (int32_t c = 0; c < b.clauses; ++c) {
    const int32_t l = b.levels.v[run_begin(b.level_ends, c)];
    if (l < 1 || l > b.clauses) return b.fail_ordinal(msg::nest_levels_distinct);
    for (int32_t d = 0; d < c; ++d)
      if (b.levels.v[run_begin(b.level_ends, d)] == l) return b.fail_ordinal(msg::nest_levels_distinct);
  }
  return 0;
}

// 688/927 naming the alternatives on one side only; -1.
int32_t alts_disagree(const NestTree* tree, const ModelSpec* spec) {
  MdlValueText t;
  mdl_value_text_missing(t, "in the NEST statement only:", tree->sorted_alts, tree->alt_count, spec->alt_values,
                         spec->alt_count);
  mdl_value_text_missing(t, "in CHOICE= only:", spec->alt_values, spec->alt_count, tree->sorted_alts, tree->alt_count);
  host_msg_issue(msg::nest_alts_disagree, t.length, static_cast<const char*>(t.text));
  return -1;
}

int32_t link_and_collect(Builder& b, const ModelSpec* spec) {
  NestTree* tree = b.tree;
  const int32_t L = tree->level_count;
  NestLevel* top = mdl_nest_level(tree, L);
  if (top->node_count != 1) return fail(msg::nest_top_not_single);
  // The top node gets id 1 whatever number was written, as in a tree built from the data.
  top->nodes[0].id = 1;
  // The sums used as marks had one element per item; from here on each level has a zeroed one per
  // node.
  for (int32_t l = 1; l <= L; ++l) {
    NestLevel* lv = mdl_nest_level(tree, l);
    lv->node_sums = alloc<double>(lv->node_count);
  }
  for (int32_t l = 1; l < L; ++l) {
    NestLevel* lv = mdl_nest_level(tree, l);
    const NestLevel* up = mdl_nest_level(tree, l + 1);
    for (int32_t j = 0; j < lv->node_count; ++j) {
      NestNode& n = lv->nodes[j];
      n.parent = -1;
      // The parent is an index into the nodes of the level above, not a nest number.
      for (int32_t k = 0; k < up->node_count && n.parent < 0; ++k)
        if (rt_count_equal(up->nodes[k].members, up->nodes[k].member_count, &n.id, kElemInt32B) > 0) n.parent = k;
      if (n.parent < 0) return fail(msg::nest_orphan);
    }
  }
  const NestLevel* first = mdl_nest_level(tree, 1);
  tree->sorted_alts = alloc<int32_t>(tree->alt_count);
  int32_t at = 0;
  for (int32_t j = 0; j < first->node_count; ++j) {
    const NestNode& n = first->nodes[j];
    for (int32_t m = 0; m < n.member_count; ++m) {
      // Only the first at entries are filled, so only they are searched. As a repeat ends the
      // build, at reaches alt_count exactly.
      if (rt_count_equal(tree->sorted_alts, at, &n.members[m], kElemInt32B) > 0) return b.fail_ordinal(msg::nest_alt_twice);
      tree->sorted_alts[at++] = n.members[m];
    }
  }
  // The values are already distinct, so sorting leaves alt_count right. mdl_nest_tree_from_data
  // later writes the alternatives back in node order.
  rt_sort_unique_ints(tree->alt_count, tree->sorted_alts);
  if (spec && spec->alt_count > 0) {
    // With equal counts and distinct values on both sides, finding each CHOICE= value in the tree
    // is enough; the reverse search is not needed.
    bool agree = spec->alt_count == tree->alt_count;
    for (int32_t a = 0; agree && a < spec->alt_count; ++a)
      agree = rt_count_equal(tree->sorted_alts, tree->alt_count, &spec->alt_values[a], kElemInt32B) != 0;
    if (!agree) return alts_disagree(tree, spec);
  }
  return L;
}

}  // namespace

// After -1 the tree can be partly filled, with from_nest_statement already set.
int32_t mdl_nest_tree_build(NestTree* tree, const StmtRecord* nest, const StmtRecord*, ModelChainEntry* entry,
                            int32_t ordinal) {
  const ModelSpec* spec = entry && entry->spec_count > 0 ? entry->specs : nullptr;
  Builder b{tree, {}, {}, {}, {}, {}, {}, {}, 0, ordinal, {'t', 'h'}};
  rt_ordinal_suffix(ordinal, b.suffix);
  // Cleared before the early returns, so that a model without a usable NEST statement has its tree
  // built from the data in mdl_nest_tree_from_data.
  tree->levels = nullptr;
  tree->level_order = nullptr;
  tree->from_nest_statement = 0;
  if (!nest) return 0;
  // Two or more CHOICE= variables name the nests themselves.
  if (spec && spec->choice_var_count >= 2) {
    host_msg_issue(msg::nest_ignored_choice_list, ordinal, int32_t{2}, b.suffix);
    return 0;
  }
  if (slot_values(nest, kMembers, &b.members) != 0 || slot_values(nest, kLevels, &b.levels) != 0 ||
      slot_values(nest, kNumbers, &b.numbers) != 0 || check_nest_numbers(b.numbers) != 0)
    return -1;
  b.member_ends = slot_list(nest, kMemberEnds);
  b.level_ends = slot_list(nest, kLevelEnds);
  b.number_ends = slot_list(nest, kNumberEnds);
  b.item_ends = slot_list(nest, kItemEnds);
  b.clauses = b.level_ends.n;
  if (b.levels.n == 0) return b.fail_ordinal(msg::nest_no_level);
  if (check_clauses(b) != 0) return -1;

  const int32_t L = b.clauses;
  tree->level_order = alloc<int32_t>(L);
  // Maps a level to its clause, as levels are stored in the order written: LEVEL 2 before LEVEL 1
  // gives {1, 0}. Level l is therefore levels[level_order[l - 1]], not levels[l - 1].
  for (int32_t c = 0; c < L; ++c) tree->level_order[b.levels.v[run_begin(b.level_ends, c)] - 1] = c;
  tree->from_nest_statement = 1;
  tree->levels = alloc<NestLevel>(L);
  tree->level_count = L;
  tree->alt_count = 0;
  // Rising order is required, because build_upper_level reads the finished nodes of level l - 1.
  for (int32_t l = 1; l <= L; ++l) {
    const int32_t clause = tree->level_order[l - 1];
    NestLevel& lv = tree->levels[clause];
    lv.node_sums = alloc<double>(b.item_end(clause) - b.item_begin(clause));
    if (check_unnumbered(b, clause, l) != 0) return -1;
    const int32_t rc = l == 1 ? build_level_one(b, lv, clause)
                              : build_upper_level(b, lv, tree->levels[tree->level_order[l - 2]], clause, l);
    if (rc != 0) return -1;
  }
  return link_and_collect(b, spec);
}
