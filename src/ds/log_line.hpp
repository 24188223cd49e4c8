// The data source's own lines in the log, timed as the companion's are.
#pragma once

#include "ds/module_state.hpp"
#include "ds/platform.hpp"

namespace ds {

// Appends "HH:MM:SS.mmm <text>" and a line end at the end of `log`, an
// open file.
void WriteLogLine(platform::Handle log, const char* text);

// The same in the session's log, when it has one.
inline void LogLine(const ProxySession& session, const char* text) {
  if (session.log) WriteLogLine(session.log, text);
}

}  // namespace ds
