// The nest tree of one MODEL statement, as far as the step driver walks the
// chain of trees (one per MODEL statement, in statement order).
#pragma once

struct NestTree {
  NestTree* next;
};
