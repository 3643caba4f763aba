/*
 * Reaches from low up into high, which calls back down to low_value, giving 2.
 */
#include "high/high.h"

int low_upward() { return high_value(); }
