// The symbol table of the restrictions: 101 buckets of the names and
// numbers written, matched without regard to case, and the parameter marks
// the estimation sets on them.
#include <cstring>

#include "abi/missing.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_text.h"
#include "msg_names.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

// The name in the state's name buffer, upper-cased; returns its bucket.
uint32_t hash_name(RestrictState* state, const char* text, int32_t length) {
  // The copy has no check of its own; the callers cut the length to kNameBufferSize before they
  // come here.
  std::memcpy(state->name_buffer, text, static_cast<size_t>(length));
  // Hashing the upper-cased copy puts "Price" and "PRICE" in the same bucket. The caller's text is
  // left as written.
  rt_upcase_in_place(state->name_buffer, length);
  return rt_text_hash(state->name_buffer, kSymbolBuckets, length);
}

RestrictSymbol* find_in_bucket(RestrictSymbol* symbol, const char* text, int32_t length) {
  // Different names can share a bucket, so the hash only picks the chain and the full comparison
  // decides.
  for (; symbol; symbol = symbol->next)
    if (rt_compare_names(symbol->name.chars, static_cast<int32_t>(symbol->name.length), text, length, 0) == 0)
      return symbol;
  return nullptr;
}

// Accepts a quoted text followed by n, such as 'a b'n, with the same quote character at both ends.
// The shortest match is ''n, an empty name, hence the minimum of 3.
bool is_name_literal(const char* text, int32_t length) {
  if (length < 3) return false;
  char q = text[0], last = text[length - 1];
  return (q == '\'' || q == '"') && (last == 'n' || last == 'N') && text[length - 2] == q;
}

}  // namespace

// Puts the token's name in OUT and returns its length. No NUL is added, so callers must go by that
// length. A null text is replaced by an empty one before its characters are looked at.
int32_t proc_restrict_token_name(const ParseToken* token, char* out) {
  const char* text = token->text ? token->text : "";
  int32_t length = token->length;
  if (length > kNameBufferSize) host_msg_issue(msg::name_too_long_truncated, length, text, token->line);
  int32_t n = 0;
  if (is_name_literal(text, length)) {
    // Inner text with doubled quotes made single, then trailing blanks dropped.
    char q = text[0];
    // The limit length - 2 leaves out the closing quote and the n.
    for (int32_t i = 1; i < length - 2 && n < kNameBufferSize; ++i) {
      out[n++] = text[i];
      // Skips the second of two quotes: 'it''s'n has length 8, and the loop keeps i, t, one quote
      // and s, giving it's.
      if (text[i] == q && i + 1 < length - 2 && text[i + 1] == q) ++i;
    }
    while (n > 0 && out[n - 1] == ' ') --n;
  } else {
    n = length < kNameBufferSize ? length : kNameBufferSize;
    std::memcpy(out, text, static_cast<size_t>(n));
  }
  // Runs for plain names and name literals alike. Just a name of exactly eight bytes is completed,
  // and the added letter follows the case of the last one.
  if (n == 8 && host_mem_compare(out, "INTERCEP", 8) == 0) {
    out[8] = out[7] == 'P' ? 'T' : 't';
    n = 9;
    host_msg_issue(msg::intercep_taken_as, n, out);
  }
  return n;
}

RestrictSymbol* proc_restrict_symbol_find_or_add(RestrictState* state, const char* text, int32_t length) {
  // Names that agree in their first kNameBufferSize bytes become one symbol.
  if (length > kNameBufferSize) length = kNameBufferSize;
  uint32_t bucket = hash_name(state, text, length);
  // A name met again in another case returns the first symbol, which keeps its first spelling.
  if (RestrictSymbol* found = find_in_bucket(state->buckets[bucket], text, length)) return found;
  auto* symbol = static_cast<RestrictSymbol*>(restrict_block(state, sizeof(RestrictSymbol), kHostAllocCleared));
  // The extra byte stays zero from the cleared block and ends the text.
  auto* chars = static_cast<char*>(restrict_block(state, length + 1, kHostAllocCleared));
  std::memcpy(chars, text, static_cast<size_t>(length));
  symbol->name = TextBuffer{length + 1, length, chars};
  // The value is missing until something else sets it; the symbol starts as a plain name.
  symbol->value = missing_value();
  symbol->kind = kSymbolName;
  symbol->next = state->buckets[bucket];
  state->buckets[bucket] = symbol;
  // Callers can tell a new symbol from a found one by this count, as restrict_bound_range does to
  // skip its search of the side.
  ++state->symbol_count;
  return symbol;
}

RestrictSymbol* proc_restrict_symbol_get(RestrictState* state, const ParseToken* token) {
  // One byte past the buffer for INTERCEP's completion, which needs only 9.
  char name[kNameBufferSize + 1];
  int32_t length = proc_restrict_token_name(token, name);
  return proc_restrict_symbol_find_or_add(state, name, length);
}

int32_t proc_restrict_mark_parameter(const char* name, int32_t length, int32_t index, RestrictState* state) {
  // Counts the calls, including those whose name matches no symbol; such a name is not added, and
  // the result is still 0.
  ++state->mark_count;
  if (length > kNameBufferSize) length = kNameBufferSize;
  // A negative length would turn into a huge size in the copy made by hash_name.
  if (length < 0) length = 0;
  uint32_t bucket = hash_name(state, name, length);
  RestrictSymbol* symbol = find_in_bucket(state->buckets[bucket], name, length);
  // A number never names a parameter, even one whose text a name literal spells.
  if (symbol && symbol->kind != kSymbolNumber) {
    symbol->kind = kSymbolParameter;
    symbol->param_index = index;
  }
  return 0;
}

// Undoes proc_restrict_mark_parameter so that marking can start afresh. Symbols stay in the table,
// and numbers and plain names are left alone.
void proc_restrict_clear_marks(RestrictState* state) {
  for (RestrictSymbol* head : state->buckets)
    for (RestrictSymbol* s = head; s; s = s->next)
      if (s->kind == kSymbolParameter) {
        s->kind = kSymbolName;
        s->param_index = 0;
      }
  state->mark_count = 0;
}
