// The two readers of outside text as fuzzing entry points: a script's
// splitter with the parse of its first step (lexer, LL(1) driver, error
// repair and the host's actions), and a CSV member with its sidecar. The
// libFuzzer targets and the replay of found inputs under ctest call the
// same functions, so a found input runs as it ran when it was found.
#pragma once
#include <cstddef>
#include <cstdint>

// Aborts when a property of the parse fails; else returns 0.
int fuzz_parse_step(const uint8_t* data, size_t size);

// The input is the CSV text, then optionally two NUL bytes and a sidecar.
// A member that reads must write out and read back to the same schema and
// records; aborts when it does not.
int fuzz_csv_member(const uint8_t* data, size_t size);
