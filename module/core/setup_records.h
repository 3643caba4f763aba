// Per-model records of the one-time set-up: the chain entry of a MODEL
// statement with its specification and its own optimiser option block, the
// choice specification, the link holding the model's UTILITY functions, the
// copy of a model's variable lists and the OUT= definition of an OUTPUT
// statement. Every chain has one element per MODEL (or OUTPUT) statement in
// statement order; all of them come from the procedure allocator and live
// for the whole step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/host_data.h"

struct StmtRecord;
struct NloOptions;
struct ModelSpec;
struct NestTree;
struct ModelListLink;

struct ModelChainEntry {
  ModelChainEntry* next;
  ModelSpec* specs;          // spec_count specifications (always one)
  NloOptions* nlo_options;   // the model's own 768-byte option block
  int32_t spec_count;
  int32_t spec_index;        // set to 0 by the driver before each run of the model
  uint8_t had_nloptions;     // 1: the block was made from the model's own NLOPTIONS
  NestTree* nest;            // the model's element of RunState.nest_trees
  ModelListLink* utility;    // and of RunState.utility_links
};

// One alternative list of a choice specification.
struct ChoiceEntry {
  int32_t var;               // CHOICE= variable number, 0 for NCHOICE=
  int32_t count;             // number of values
  int32_t* values;           // ascending, distinct; NULL when count is 0
};
static_assert(offsetof(ChoiceEntry, var) == 0);
static_assert(offsetof(ChoiceEntry, count) == 4);
static_assert(offsetof(ChoiceEntry, values) == 8);
static_assert(sizeof(ChoiceEntry) == 16);

struct ChoiceSpec {
  ChoiceEntry* entries;      // one per CHOICE= variable, or one for NCHOICE=
  int32_t* vars;             // CHOICE= variables as written, repeats removed
  int32_t var_count;
};

// What one MODEL statement specifies; variable numbers are those of the
// input data set, from 1.
struct ModelSpec {
  uint8_t no_nest;             // nested logit without a NEST statement
  uint8_t unit_variance_given; // probit: UNITVARIANCE= named two or more alternatives
  const StmtRecord* record;    // the MODEL statement
  ChoiceSpec* choice;
  int32_t spec_kind;           // always 2
  int32_t model_type;          // 1 CL, 2 HEV, 3 NL, 4 MXL, 5 MP
  int32_t var_count;           // responses + effects
  int32_t response_count;
  int32_t alt_count;           // J, from the first choice entry
  int32_t choice_alt_count;    // alt_count, as the CHOICE= entry gives it
  int32_t choice_var_count;
  int32_t unit_scale_count;
  int32_t unit_variance_count;
  int32_t fixed_count;
  int32_t normal_count;
  int32_t uniform_count;
  int32_t lognormal_count;
  int32_t normal_ec_count;
  int32_t uniform_ec_count;
  int32_t id_var;              // 0 or less when the model has none
  int32_t first_response;
  int32_t* vars;               // responses, then the effects
  int32_t* fixed_vars;         // effects without a random coefficient
  int32_t* normal_vars;
  int32_t* uniform_vars;
  int32_t* lognormal_vars;
  int32_t* normal_ec_vars;
  int32_t* uniform_ec_vars;
  int32_t* choice_vars;
  int32_t* alt_values;
  int32_t* choice_alt_values;  // choice_alt_count codes of the CHOICE= entry
  int32_t* unit_scale_alts;
  int32_t* unit_variance_alts;
  // UNITSCALE= and UNITVARIANCE= as written (NULL when not given): every BY
  // group drops the codes it lacks from a fresh copy, never from what an
  // earlier group left.
  int32_t* unit_scale_as_given;
  int32_t* unit_variance_as_given;
  int32_t unit_scale_given_count;
  int32_t unit_variance_given_count;
};

// One group of a utility function: the first holds a pointer to its
// values, every later one (after "@") its single value in place.
struct UtilityGroup {
  int32_t level;
  int32_t count;               // -1: the first group had no value
  union {
    int32_t* values;
    int32_t value;
  };
};
static_assert(offsetof(UtilityGroup, level) == 0);
static_assert(offsetof(UtilityGroup, count) == 4);
static_assert(offsetof(UtilityGroup, values) == 8);
static_assert(sizeof(UtilityGroup) == 16);

// One function U(level, group [@ group ...]) = effects of a UTILITY statement.
struct UtilitySpec {
  UtilitySpec* next;
  const char* name;            // statement label, first function only, not terminated
  int32_t* vars;               // effects, repeats removed
  int32_t* positions;          // of each var among the MODEL's effects, from 1
  UtilityGroup* groups;
  int32_t var_count;
  int32_t group_count;         // at least 1
  int32_t name_length;         // at most 32, 0 without label
  int32_t link;                // LINK=: 1 LINEAR, 2 EXP, 3 SQUARE
  int32_t level;
};

struct ModelListLink {
  ModelListLink* next;
  UtilitySpec* head;           // NULL without UTILITY statements
};

struct VarListCopy {
  int32_t* responses;
  int32_t response_count;
  int32_t item_count;          // effect items of the MODEL statement
};

struct OutputTarget {
  HostOutDef* outdef;          // over the OUT= data set
};
