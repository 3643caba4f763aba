// The parameters of one model as its type lays them out: per parameter its
// name (also its OUTEST= column), where its estimate sits, what it is, its
// default start, its bounds and how DATASCALE= scales it. The kind's layout
// (ModelKind.layout) fills the table once from the model's specification,
// and every reader of the order (names, starts, bounds, scaling, the
// OUTEST= columns) walks the table instead of knowing the type.
#pragma once
#include <cstdint>

struct ModelSpec;
struct NestTree;
struct HostAllocator;

enum class ParamRole : uint8_t {
  kCoefficient,     // a fixed coefficient of an effect
  kLocation,        // a random coefficient's location (_M)
  kSpread,          // a random coefficient's spread (_S)
  kScale,           // an HEV scale (SCALE<v>)
  kInclusiveValue,  // a nest's inclusive value
  kStd,             // a probit standard deviation (STD_<v>)
  kRho,             // a probit correlation (RHO_<v><w>)
  kErrorComponent,  // an error component's scale (_STD)
  kConstant,        // an alternative's own constant
};

enum class ParamScaling : uint8_t {
  kNone,            // the parameter is not scaled
  kDivisor,         // times the divisor of data_scales[divisor]
  kLognormalShift,  // a lognormal location: plus ln data_scales[divisor]
};

inline constexpr int32_t kParamNameWidth = 32;

struct ParamEntry {
  char name[kParamNameWidth];  // blank-padded
  int32_t name_length;
  // The position of the estimate in the parameter vector; -1 for an
  // OUTEST= column that stays missing.
  int32_t estimate;
  ParamRole role;
  ParamScaling scaling;
  int32_t divisor;             // the data_scales entry, for a scaled role
  double start;                // the default start, before INITIAL= values
  // Bounds of the optimisation; the sign only: kParamFree or one of the two
  // bound kinds below.
  uint8_t bound;
};

// Bound kinds of a parameter (ParamEntry.bound).
inline constexpr uint8_t kParamFree = 0;
inline constexpr uint8_t kParamPositive = 1;     // a small positive lower bound
inline constexpr uint8_t kParamCorrelation = 2;  // within (-1, 1)

struct ParamTable {
  ParamEntry* entries;
  int32_t count;
  int32_t capacity;
  HostAllocator* pool;  // where entries live; NULL: the table owns no room yet
};

// What a layout reads: the specification, the effects in statement order
// with a name look-up, the alternatives' codes and a nested logit's tree.
struct LayoutSource {
  const ModelSpec* spec;
  const NestTree* tree;
  const int32_t* regressors;  // variable numbers
  int32_t regressor_count;
  const int32_t* alternatives;  // the codes, sorted
  int32_t alt_count;
  // Input variable VAR's name: its length with *chars set, or -1 after the
  // host's message.
  int32_t (*var_name)(void* user, int32_t var, const char** chars);
  void* user;
};

// Answers of a layout besides 0: a name would pass 32 characters (after
// message 688/373), a variable's name could not be read, no room, or a
// tree whose node needing inclusive values has no child node.
inline constexpr int32_t kLayoutNameTooLong = 1;
inline constexpr int32_t kLayoutNoName = 2;
inline constexpr int32_t kLayoutNoRoom = 3;
inline constexpr int32_t kLayoutBadTree = 4;

// An empty table whose entries come from pool.
void param_table_init(ParamTable* table, HostAllocator* pool);
// A new entry at the end, zeroed but for a blank name, estimate -1 and
// divisor -1; NULL without room.
ParamEntry* param_table_add(ParamTable* table);
// Gives the entries back to their pool.
void param_table_free(ParamTable* table);
// Entries whose estimate is a parameter.
int32_t param_table_estimates(const ParamTable* table);
