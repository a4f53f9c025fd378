/*
 * Turns a queue wait state into the wait dialog's texts, naming the request in progress by its
 * command code.
 */
#include "ui/QueueWaitText.h"

namespace ruz {

// Codes from one user action share a name, so the three program commands all read "the program".
// Any unlisted code reads "a request".
std::string QueuedRequestName(std::int32_t code) {
  switch (code) {
    case EcuCmd::WriteTable:
      return "a map";
    case EcuCmd::WriteCells:
      return "map cells";
    case EcuCmd::WriteParams:
      return "the parameters";
    case EcuCmd::Burn:
      return "a burn";
    case EcuCmd::Stop:
      return "Stop engine";
    case EcuCmd::Run:
      return "the ignition's restore";
    case EcuCmd::FunctionRecord:
    case EcuCmd::FunctionProgram:
    case EcuCmd::ProgramBracket:
      return "the program";
    case EcuCmd::SyncSetup:
      return "the sync setup";
    default:
      return "a request";
  }
}

std::string QueueWaitText(const TQueueWaitState& state) {
  // A negative code names no request. Only a count of exactly 1 is singular, so 0 reads "(0
  // requests left)".
  std::string text = state.Code < 0 ? std::string("Waiting for the ECU")
                                    : "Sending " + QueuedRequestName(state.Code) + " to the ECU";
  text +=
      " (" + std::to_string(state.Left) + (state.Left == 1 ? " request" : " requests") + " left)";
  return text;
}

std::string QueueWaitEndingText(const TQueueWaitState& state) {
  if (state.Code < 0) return "Ending the wait";
  return "Ending the wait: the ECU is still taking " + QueuedRequestName(state.Code);
}

}  // namespace ruz
