#include <windows.h>

#include <atomic>
#include <mutex>

#include "cancellation.h"
#include "exit_codes.h"

namespace reelpost::cli {
namespace {

std::atomic<bool> interrupt_requested{false};
std::once_flag handler_installed;

// Runs on a thread the system creates for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupt_requested.exchange(true)) {
    // The second Ctrl-C: the upload did not stop, so nothing that could wait
    // for it (static destructors, library detach) may run.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ToInt(ExitCode::kCancelled)));
  }
  return TRUE;
}

}  // namespace

struct InterruptsHeldFromNewThreads::SavedMask {};

// A console read returns on Ctrl-C in either mode, so the mode needs nothing.
void WatchForInterrupt(BlockingCalls) {
  std::call_once(handler_installed, [] {
    // A parent may have started this process with Ctrl-C ignored (a new
    // process group does that); asking to watch for it turns it back on, as
    // sigaction does on Linux for an ignored SIGINT.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  });
}

bool InterruptRequested() { return interrupt_requested.load(); }

// The control handler never runs on the upload's thread anyway.
InterruptsHeldFromNewThreads::InterruptsHeldFromNewThreads() = default;
InterruptsHeldFromNewThreads::~InterruptsHeldFromNewThreads() = default;

}  // namespace reelpost::cli
