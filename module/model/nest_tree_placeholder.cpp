// Stand-ins of the nest-tree builders until they exist: the tree records
// whether the model had a NEST statement and gets no level.
#include "model/nest_tree.h"

int32_t mdl_nest_tree_build(NestTree* tree, const StmtRecord* nest, const StmtRecord*, ModelChainEntry*, int32_t) {
  tree->from_nest_statement = nest ? 1 : 0;
  return 0;
}
