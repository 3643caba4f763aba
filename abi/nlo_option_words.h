// Named access to the option words of NloOptions whose layout name is only
// their offset: tests and callers read and set GCONV= as nlo_gconv(o), not
// as the raw word.
#pragma once
#include <cstdint>

#include "abi/nlo_records.h"

// GCONV= (tol_160).
inline double& nlo_gconv(NloOptions& o) { return o.tol_160; }
inline double nlo_gconv(const NloOptions& o) { return o.tol_160; }

// ABSFCONV= (tol_168).
inline double& nlo_absfconv(NloOptions& o) { return o.tol_168; }
inline double nlo_absfconv(const NloOptions& o) { return o.tol_168; }

// ABSGCONV= (tol_180).
inline double& nlo_absgconv(NloOptions& o) { return o.tol_180; }
inline double nlo_absgconv(const NloOptions& o) { return o.tol_180; }

// LCEPSILON= (tol_1c0).
inline double& nlo_lcepsilon(NloOptions& o) { return o.tol_1c0; }
inline double nlo_lcepsilon(const NloOptions& o) { return o.tol_1c0; }

// FCONV= (tol_280).
inline double& nlo_fconv(NloOptions& o) { return o.tol_280; }
inline double nlo_fconv(const NloOptions& o) { return o.tol_280; }

// iteration-history interval, 0 not given (option_7c).
inline int32_t& nlo_history_interval(NloOptions& o) { return o.option_7c; }
inline int32_t nlo_history_interval(const NloOptions& o) { return o.option_7c; }

// NLO_PRINT_LONG and NLO_PRINT_HISTPARMS bits (print_flag_27c).
inline int32_t& nlo_print_flags(NloOptions& o) { return o.print_flag_27c; }
inline int32_t nlo_print_flags(const NloOptions& o) { return o.print_flag_27c; }
