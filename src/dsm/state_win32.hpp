// Module state of the DSM stand-in: the one application session, the
// sources found at MSG_OPENDSM and the sources the application has open.
// Plain data, zero at load.
#pragma once

#include <windows.h>

#include "twain/twain.hpp"

namespace dsm {

constexpr unsigned kMaxSources = 64;
constexpr unsigned kMaxOpenSources = 8;
constexpr TW_UINT32 kAppId = 1;
constexpr TW_UINT32 kFirstSourceId = 2;  // source i gets kFirstSourceId + i

struct FoundSource {
  wchar_t path[MAX_PATH];
  TW_IDENTITY identity;  // as the source answered, with the Id we gave it
};

struct OpenSource {
  bool used;
  TW_IDENTITY identity;
  HMODULE module;
  DSENTRYPROC entry;
  TWAIN_CALLBACK callback;  // registered by the application, or null
  TW_UINTPTR refCon;
  // A DAT_NULL message waiting for the application's next PROCESSEVENT;
  // written by the source's thread, read by the application's.
  volatile LONG pendingMessage;
};

struct Session {
  bool open;
  TW_IDENTITY app;
  HWND parent;
  FoundSource sources[kMaxSources];
  unsigned sourceCount;
  unsigned nextSource;  // cursor of MSG_GETFIRST / MSG_GETNEXT
  OpenSource openSources[kMaxOpenSources];
  TW_UINT16 condition;  // our own condition code, read by DAT_STATUS
};

extern Session State;

// A source's entry point; FARPROC is converted through void* because
// its declared type has nothing to do with the real one.
inline DSENTRYPROC FindDsEntry(HMODULE module) {
  return reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
}

// sources.cpp
void FindSources(Session& session);
const FoundSource* FindSourceForOpen(const Session& session, const TW_IDENTITY& wanted);

// load_failure.cpp: what the standard error output learns of a source
// that did not load; `error` is the loader's last error.
void ReportLoadFailure(const wchar_t* path, DWORD error);

// notify.cpp
TW_UINT16 DeliverNotification(OpenSource& source, TW_IDENTITY* app, TW_UINT16 msg);
bool TakePendingMessage(OpenSource& source, TW_UINT16& msg);

}  // namespace dsm
