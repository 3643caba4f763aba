// The statement records as text (--dump=stmts): each record's keyword, its
// switch bits and every given slot with its kind and value, lists by name.
#pragma once
#include <cstdint>
#include <string>

#include "abi/parse_records.h"

struct StmtArena;

std::string dump_statements(const ProcTaskRecord* task, const StmtArena* arena);
