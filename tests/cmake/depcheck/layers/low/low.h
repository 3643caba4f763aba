/*
 * Exposes the base value that high.cpp includes and adds to.
 */
#pragma once
int low_value();
