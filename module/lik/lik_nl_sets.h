// What the nested-logit routines share: the tree's layout flattened once per
// model run (every node of every level under one index, its parameter
// offset, utility columns, inclusive-value index and parent, each level-1
// nest's ancestors, a code-to-nest table) with the per-set work areas, and
// the per-set steps built on it.
#pragma once
#include <cstdint>

struct ProcContext;
struct NestTree;
struct NestNode;

struct LikNlLayout {
  NestTree* tree;
  int32_t L;
  int32_t n;               // parameters: the tree's total, the problem's count
  int32_t node_total;
  int32_t alt_count;       // J: the most rows a set holds
  int32_t key_kind;        // CHOICE= variables; 2 or more: level codes and the key table
  int32_t alt_column;      // slot of the alternative code (or the first level code)
  int32_t choice_column;   // slot of the response value
  uint8_t rank;
  int32_t* level_base;     // L + 1: index of level l's first node at [l - 1]
  int32_t* level_of;       // per node: its level
  int32_t* offset;         // per node: first utility coefficient
  int32_t* ucount;         // per node: utility coefficients
  const int32_t** columns; // per node: row slots of the utility variables
  int32_t* iv;             // per node: its inclusive-value parameter, -1 none
  int32_t* parent;         // per node: the parent's index, -1 at the root
  int32_t* members;        // per node: member count
  int32_t* anc;            // level-1 nest j's node at level l: [j * L + l - 1]
  int32_t code_min;        // numeric codes: code_node[c - code_min] is c's level-1 nest
  int32_t code_span;       // 0: no table, ask the tree
  int32_t* code_node;
  // Per set (J rows).
  const double** rows;     // from slot 0
  int32_t* row_nest;       // level-1 nest (node index)
  int32_t* row_code;       // alternative code
  uint8_t* row_taken;      // counted in its nest's sum (within its member count)
  double* row_e;           // exp of the row's level-1 utility
  // Per node: the tree's own work fields, reached by the node's index.
  NestNode** node;         // its record: visit_count counts the members taken
  double** sum;            // its slot of its level's node_sums: S, the sum of its members' exponentials
  double** child_e;        // its slot of its parent's member_work: exp(W) as a child, at its lead row
  double** child_prob;     // its slot of its parent's member_probs: P(node | parent), as the gradient forms it
  double* lam;             // ln S as the inclusive value takes it
  double* omega;           // weight of dW in the gradient of the set
  int32_t* lead;           // its first row in the set, -1 without rows
  uint8_t* full_differs;   // level-1 nest with rows beyond its member count
};

// One set as the per-set steps see it.
struct LikNlSet {
  LikNlLayout* lay;
  const double* const* rows;  // m rows, each from its slot 0
  int32_t m;
  const double* b;            // parameters
  const double* scales;       // one divisor per design column when scaled, else NULL
};

// The layout of the current model run, built and checked at its first use
// (a layout that does not fit the problem ends the step with 1012); NULL
// when the model has no tree of two or more levels.
LikNlLayout* lik_nl_layout(ProcContext* ctx);

// The set's first chosen row into *chosen: 0, 1 without one, or
// kLikNlRepeat (numeric codes: adjacent equal codes up to it).
int32_t lik_nl_chosen(const LikNlSet* s, int32_t* chosen);
// The set of m rows (1..alt_count) at parameters b, row j at x[j] (its
// slot x_offset), into *s through the layout's row slots, and its chosen
// row as lik_nl_chosen finds it (x may be those slots, x_offset 0).
int32_t lik_nl_open(LikNlLayout* lay, const double* const* x, int32_t m, int32_t x_offset, const double* b,
                    const double* scales, LikNlSet* s, int32_t* chosen);
// Adjacent equal numeric codes among rows 0..i.
bool lik_nl_repeat_up_to(const LikNlSet* s, int32_t i);
// Locates every row and builds levels 1..top upward: 0, or 1 (a row in no
// nest, a utility at the exponential's limit, a sum at its ceiling, an
// inclusive value over an empty sum).
int32_t lik_nl_forward(const LikNlSet* s, int32_t top);
// Level k's branch probability for row i as the chosen row: missing when
// it cannot be formed.
double lik_nl_level_prob(const LikNlSet* s, int32_t i, int32_t k);
// Adds to g the gradient of ln P at level lambda (0: the sum over all
// levels) with row chosen as the chosen row, after lik_nl_forward(s, L):
// 0, or 1 when a probability the gradient needs cannot be formed.
int32_t lik_nl_backward(const LikNlSet* s, int32_t chosen, int32_t lambda, double* g);
