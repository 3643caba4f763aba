/*
 * Adds one to the low layer's value, so 1 becomes 2.
 */
#include "high/high.h"
#include "low/low.h"

int high_value() { return low_value() + 1; }
