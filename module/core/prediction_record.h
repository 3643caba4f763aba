// One record of a model's prediction file per used data row, in data order;
// missing where undefined. The likelihoods write it, the OUTPUT writer reads
// it back.
#pragma once
#include <cstddef>

struct PredictionRecord {
  double probability;       // of the row's alternative
  double linear_predictor;
};
static_assert(offsetof(PredictionRecord, probability) == 0);
static_assert(offsetof(PredictionRecord, linear_predictor) == 8);
static_assert(sizeof(PredictionRecord) == 16);
