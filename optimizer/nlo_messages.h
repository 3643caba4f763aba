// The optimisation module's own message catalogue and its notes, which go to
// the host's log through the host link of the bridge.
#pragma once
#include <initializer_list>
#include <string>

#include "nlo_engine.h"

enum NloMessage : int {
  NLO_MSG_ITERATION_LIMIT = 1,
  NLO_MSG_FUNCTION_LIMIT = 2,
  NLO_MSG_TIME_LIMIT = 3,
  NLO_MSG_NO_PROGRESS = 4,
  NLO_MSG_BREAKDOWN = 5,
  NLO_MSG_TECHNIQUE_REPLACED = 6,
  NLO_MSG_NO_EFFECT = 7,
  NLO_MSG_SOCKET_REFUSED = 8,
  NLO_MSG_NOT_NLOPTIONS = 9,
  NLO_MSG_UPDATE_REPLACED = 10,
  NLO_MSG_NO_MEMORY = 11,
  NLO_MSG_BAD_VALUE = 12,
};

// Messages of the procedure's catalogue that the optimiser issues itself,
// since only it knows the directions its covariance drops.
constexpr int32_t kProcedureCatalogue = 688;
constexpr int32_t kMsgCovarianceSingular = 5060;
constexpr int32_t kMsgHeldParameters = 6050;

// The text of message `number` with %1, %2, ... replaced by args.
std::string nlo_message_text(int number, std::initializer_list<std::string> args = {});
// Writes the message as a note to the host's log.
void nlo_note(const NloEngine& e, int number, std::initializer_list<std::string> args = {});
// Shortest text that reads back to the same double.
std::string nlo_number_text(double v);
