/*
 * Lets libFuzzer drive the script parse with each input it makes.
 */
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_parse_step(data, size); }
