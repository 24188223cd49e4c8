#include "companion/exchanges/file_redirection.hpp"

#include <cstring>

namespace companion {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of `folder` when `name` starts with it, as a whole folder.
size_t FolderPrefix(const char* name, const char* folder) {
  size_t i = 0;
  for (; folder[i]; ++i)
    if (Lower(name[i]) != Lower(folder[i])) return 0;
  return name[i] == '\0' || IsSeparator(name[i]) ? i : 0;
}

}  // namespace

bool MoveIntoFolder(char* name, size_t capacity, const char* from, const char* to) {
  if (!from || !*from) return true;
  const size_t length = strnlen(name, capacity);
  if (length == capacity) return true;  // no terminator: not a name the driver could use either
  const size_t prefix = FolderPrefix(name, from);
  if (prefix == 0) return true;
  const size_t target = std::strlen(to);
  const size_t rest = length - prefix;
  if (target + rest + 1 > capacity) return false;
  std::memmove(name + target, name + prefix, rest + 1);
  std::memcpy(name, to, target);
  return true;
}

}  // namespace companion
