// The table checker on damaged copies of the toy grammar's tables: each
// fault must show as a finding, and the sound copy must show none.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gram_symbols.h"
#include "table_check.h"

namespace {

// Writable copies of the linked tables and a descriptor over them.
struct Copy {
  // Only these four tables are copied; the descriptor's other tables are still the linked ones, so
  // a case must damage nothing else through a pointer.
  std::vector<int16_t> predict, action_args_offset, action_args, completion_pool;
  GrammarDescriptor d = linked_grammar_descriptor();
  GrammarTableSizes sizes = linked_grammar_table_sizes();

  Copy()
      : predict(gram_predict, gram_predict + gram_predict_length),
        action_args_offset(gram_action_args_offset, gram_action_args_offset + gram_action_count),
        action_args(gram_action_args, gram_action_args + gram_action_args_length),
        completion_pool(gram_completion_pool, gram_completion_pool + gram_completion_pool_length) {}

  // The pointers and the argument pool's size are set just before the check, because a case may
  // grow action_args, which changes its length and can move its storage.
  GrammarCheckReport check() {
    d.predict = predict.data();
    d.action_args_offset = action_args_offset.data();
    d.action_args = action_args.data();
    d.completion_pool = completion_pool.data();
    sizes.action_args = static_cast<int>(action_args.size());
    return check_grammar_tables(&d, sizes);
  }
};

// Predict rows overlap in one array: the nonterminal's base plus the token number gives the cell,
// which may hold another row's production.
int cell(const char* nonterminal, const char* token) {
  return gram_predict_base[gram_nonterminal(nonterminal)] + gram_token(token);
}

TEST(TableCheck, SoundCopyHasNoFindings) {
  Copy c;
  GrammarCheckReport r = c.check();
  EXPECT_EQ(r.findings, "");
  // Overlapped rows reach cells they do not own even in sound tables, so these are counted apart
  // from the findings.
  EXPECT_GT(r.lhs_rejected_cells, 0);
}

TEST(TableCheck, EachFaultIsReported) {
  struct Case {
    const char* what;
    std::function<void(Copy&)> damage;
    // Fragments that must each occur in the report; further findings from the same damage do not
    // fail the case.
    std::vector<const char*> findings;
  };
  const Case cases[] = {
      {"a predict cell holding another row's production",
       [](Copy& c) { c.predict[cell("more", "ENDJB")] = -11; },  // opts : (empty)
       {"nonterminal 5 on token 1 'ENDJB' predicts 0, expected -9",
        "holds -11 of nonterminal 6, which its row does not predict there"}},
      {"an argument offset moved onto a zero count",
       [](Copy& c) { c.action_args_offset[4] = 9; },
       {"action 5 at argument offset 9 has count 0"}},
      {"an argument offset outside the pool",
       [](Copy& c) { c.action_args_offset[2] = 10; },
       {"action 3 argument offset 10 lies outside the pool"}},
      {"an equal argument list stored twice",
       [](Copy& c) {
         // An offset points at a count followed by its arguments. The pool is 10 words long, so
         // the new list (count 1, argument 1) starts at 10 and equals the one at 4. Index 4 is
         // action 5, as actions are numbered from 1.
         c.action_args.insert(c.action_args.end(), {1, 1});
         c.action_args_offset[4] = 10;
       },
       {"action 5 stores an argument list again at 10 (first at 4)"}},
      {"a completion string that does not derive",
       [](Copy& c) {
         // opt completes with "MAXIT$" "=" "INT"; the same tokens reordered
         // cost the same but are no sentence of opt.
         int16_t* s = c.completion_pool.data() + gram_completion_offset[gram_nonterminal("opt")];
         // s[0] is the count and stays 3; the string becomes "=" "MAXIT$" "INT".
         std::swap(s[1], s[2]);
       },
       {"nonterminal 7 completion string does not derive from it",
        "nonterminal 7 completion string is not the sweep's choice"}},
      {"a descriptor constant",
       [](Copy& c) {
         c.d.repair_bound = 64;
         reinterpret_cast<uint8_t*>(&c.d)[0xA0] = 1;
       },
       {"descriptor 0x82 is 64, not 63", "descriptor byte 0xa0 is not zero"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh copy each round keeps one case's damage out of the next.
    Copy c;
    k.damage(c);
    std::string found = c.check().findings;
    for (const char* f : k.findings) EXPECT_NE(found.find(f), std::string::npos) << found;
  }
}

}  // namespace
