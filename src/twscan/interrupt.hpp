// Ctrl-C and Ctrl-Break, a source that does not answer, and the wait at
// --batch-prompt (Windows only).
//
// The first Ctrl-C asks the scan to stop at its next safe point:
// Interrupted() turns true, and a wait for the source's next sheet or at
// the prompt ends at once. A second one, or a first one while a call to the
// source has gone unanswered past the notice, ends the process at once
// with the status of a cancel, removing the file being written first.
#pragma once

#include "twapp/dsm_win32.hpp"
#include "twapp/wait_win32.hpp"

namespace twscan {

// A call unanswered this long is said, once a run, naming the call.
constexpr unsigned kUnansweredNoticeMs = 10000;

// Installs the console handler and the watch on every call through `dsm`;
// the waiter's wait ends at the first Ctrl-C. Both outlive the scan.
void WatchScan(twapp::Dsm& dsm, twapp::Waiter& waiter);
// Stops the watch before the DSM or the waiter goes away.
void UnwatchScan(twapp::Dsm& dsm);
bool Interrupted();

enum class PromptAnswer { Enter, EndOfInput, Interrupted };
// Waits for a line on standard input. The end of input is the end of the
// stream, or a line that starts with Ctrl-D or Ctrl-Z (a console that
// passes those on as characters). `seconds` receives the time waited.
PromptAnswer AwaitEnter(double& seconds);

}  // namespace twscan
