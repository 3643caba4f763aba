/*
 * Supplies the constant that the high layer builds on, calling nothing itself.
 */
#include "low/low.h"

int low_value() { return 1; }
