// A list of parameter names for a message: "a, b, c", built from the
// counted entries of ModelState.param_names.
#pragma once

#include <cstdint>

struct ModelState;

// The name of parameter i (not terminated) and its length.
const char* mdl_param_name(const ModelState* ms, int32_t i, int32_t* length);

// Room for a list of count names: each entry's name plus its separator.
int64_t mdl_name_list_room(int32_t count);

// Appends the name of parameter i to text (length characters so far), with
// ", " before it when the list is not empty.
void mdl_name_list_add(const ModelState* ms, int32_t i, char* text, int32_t& length);
