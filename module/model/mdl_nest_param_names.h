// Names of the nested-logit parameters, shared by the model set-up and the
// estimates data set so the two never spell a parameter differently: the
// utility coefficients var_L<l>[G<id>] and the inclusive values
// INC_L<l>G<id>[C<member>].
#pragma once
#include <cstdint>

struct NestTree;

// Longest parameter name; longer ones are refused, never cut.
constexpr int32_t kNestNameMax = 32;

// VAR (VAR_LENGTH characters), "_L" and LEVEL, then "G" and ID when ID >= 0,
// into NAME (kNestNameMax characters, blank-filled, no terminator). Returns
// the name's length, or -1 after message 688/373 naming the variable when the
// whole name would be longer than kNestNameMax; the caller then leaves its
// own failure status.
int32_t mdl_nest_utility_name(const char* var, int32_t var_length, int32_t level, int32_t id, char name[32]);

// "INC_L", LEVEL, "G" and ID, then "C" and MEMBER when MEMBER >= 0, into NAME
// as above: the length, or -1 after message 688/373 naming the stem.
int32_t mdl_nest_iv_name(int32_t level, int32_t id, int32_t member, char name[32]);
// The length of an inclusive-value name of NAME_LENGTH characters without
// its "C" and member: its stem "INC_L<l>G<id>".
int32_t mdl_nest_iv_stem_length(const char* name, int32_t name_length);

// The inclusive-value names of node NODE of level LEVEL (2 .. L) in order:
// writes into MEMBERS the member code of each name (-1 for the single stem
// name under SAME_SCALE) and returns how many there are, at most the node's
// member count. Under SP_SCALE a member without a child node gets no name and
// the children with fewer than two members share the name of the first of
// them. 0 for a node with no_iv or without members, and outside the tree.
int32_t mdl_nest_iv_name_members(const NestTree* tree, int32_t level, int32_t node, int32_t same_scale,
                                 int32_t sp_scale, int32_t* members);
