// The stand-in of the reliability calls that need no session records: the
// lock, which excludes for real so that threaded tests can lean on it, and
// the size of a section the stand-in knows.
#include <atomic>
#include <thread>

#include "ds/platform.hpp"
#include "support/platform_native.hpp"

namespace platform {

void LockAcquire(Lock* lock) {
  std::atomic_ref<void*> state(lock->state);
  for (void* expected = nullptr; !state.compare_exchange_weak(expected, lock); expected = nullptr)
    std::this_thread::yield();
}
void LockRelease(Lock* lock) { std::atomic_ref<void*>(lock->state).store(nullptr); }

bool SectionSize(Handle handle, uint64_t* bytes) {
  const native::Bytes* content = native::SectionBytes(handle);
  if (!content) return false;
  *bytes = content->size();
  return true;
}

}  // namespace platform
