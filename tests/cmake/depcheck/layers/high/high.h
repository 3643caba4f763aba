/*
 * Lets callers use the high value without including the low header.
 */
#pragma once
int high_value();
