// Cell values of the host's data sets: reading a CSV cell as a number or a
// missing literal, writing a double back in its shortest form, and the one
// ordering that BY groups and the record sort share.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "", ".", "._" and ".A".."..Z" (case-blind) as their missing values.
std::optional<double> parse_missing_literal(std::string_view cell);

// A numeric cell, trimmed: a missing literal or a finite decimal number
// (leading '+' allowed). inf, nan, hex and out-of-range texts give nothing.
std::optional<double> parse_number_cell(std::string_view cell);

// Shortest text that reads back to the same double; missing values as
// their literal. Infinities and NaNs that are no missing value give ".";
// *nonfinite is set then.
std::string format_number_cell(double v, bool* nonfinite = nullptr);

// Ascending order of numbers: all missing values below every number, among
// themselves by letter code (._ < . < .A .. .Z); -0 equals 0. A NaN that is
// no missing value counts as ".". Returns <0, 0, >0.
int compare_numbers(double a, double b);

// Keys of the record sort: as compare_numbers, except that every missing
// value equals every other.
int compare_sort_keys(double a, double b);
// A word whose unsigned order is the order of compare_sort_keys: equal
// words exactly for keys that compare equal.
uint64_t sort_key_word(double v);

// Bytewise on blank-padded fields of one length.
int compare_chars(const uint8_t* a, const uint8_t* b, int32_t length);
