// A stand-in of the application's process for the companion's loop: its
// sections by handle value in memory, with counts of what is left mapped
// or made, and refusals on request; and the virtual scanner behind it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "companion/exchanges/application_link.hpp"
#include "companion/exchanges/backend.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "companion/server/serve.hpp"
#include "vscanner/scanner.hpp"

namespace companion_support {

// The application process's sections, by handle value.
class FakeApplication final : public companion::ApplicationLink {
 public:
  uint64_t Add(uint32_t bytes) {
    sections_[next_] = std::vector<uint8_t>(bytes, 0xEE);
    return next_++;
  }
  std::vector<uint8_t>& Section(uint64_t handle) { return sections_.at(handle); }
  // Forgets the sections from `first` on, those placed after it, so that
  // one application can serve session after session.
  void DropFrom(uint64_t first) {
    for (auto it = sections_.lower_bound(first); it != sections_.end(); it = sections_.erase(it))
      Keep(std::move(it->second));
    next_ = first;
  }
  void* MapApplicationSection(uint64_t handle, uint32_t bytes) override {
    auto it = sections_.find(handle);
    if (it == sections_.end() || it->second.size() < bytes) return nullptr;
    ++views_;
    return it->second.data();
  }
  void UnmapApplicationSection(void*) override { --views_; }
  uint32_t PlaceSectionInApplication(const uint8_t* bytes, uint32_t count) override {
    ++copiedSections;
    if (refusePlacing) return 0;
    sections_[next_] = std::vector<uint8_t>(bytes, bytes + count);
    return uint32_t(next_++);
  }
  // Zeroed, as the system makes a section.
  void* CreateLocalSection(uint32_t bytes, void*& section) override {
    if (refuseLocal) return nullptr;
    auto* made = new std::vector<uint8_t>(Reuse(bytes));
    made->assign(bytes, 0);
    section = made;
    ++localSections_;
    return made->data();
  }
  uint32_t MoveLocalSectionToApplication(void* section, void*) override {
    std::unique_ptr<std::vector<uint8_t>> moved(static_cast<std::vector<uint8_t>*>(section));
    --localSections_;
    if (refusePlacing) return 0;
    sections_[next_] = std::move(*moved);
    return uint32_t(next_++);
  }
  void DiscardLocalSection(void* section, void*) override {
    std::unique_ptr<std::vector<uint8_t>> discarded(static_cast<std::vector<uint8_t>*>(section));
    Keep(std::move(*discarded));
    --localSections_;
  }
  int views() const { return views_; }
  int localSections() const { return localSections_; }
  bool refusePlacing = false;
  bool refuseLocal = false;
  int copiedSections = 0;

 private:
  // The bytes of sections gone, for a later section of exactly their size
  // (so that a write past it is still caught): a fresh page of megabytes
  // at every transfer cost the fuzzer more in page faults than the session.
  // A few, of a page at 300 dpi at most, so that little memory is held.
  void Keep(std::vector<uint8_t>&& bytes) {
    if (spare_.size() < 4 && bytes.capacity() <= (32u << 20)) spare_.push_back(std::move(bytes));
  }
  std::vector<uint8_t> Reuse(uint32_t bytes) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->capacity() != bytes) continue;
      std::vector<uint8_t> reused = std::move(*it);
      spare_.erase(it);
      return reused;
    }
    return {};
  }

  std::map<uint64_t, std::vector<uint8_t>> sections_;
  std::vector<std::vector<uint8_t>> spare_;
  uint64_t next_ = 0x100;
  int views_ = 0;
  int localSections_ = 0;
};

// A backend over a plain DS_Entry: identity, open and close go to the
// entry as the triplets they stand for.
class EntryBackend final : public companion::Backend {
 public:
  EntryBackend(const char* name, DSENTRYPROC entry, bool sectionBlocks)
      : name_(name), entry_(entry), sectionBlocks_(sectionBlocks) {}
  const char* Name() const override { return name_; }
  bool SectionBlocks() const override { return sectionBlocks_; }
  // Named as the companion's virtual scanner names itself.
  TW_UINT16 Identify(TW_IDENTITY& source) override {
    const TW_UINT16 rc = entry_(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source);
    companion::BridgeProductName(source.ProductName);
    return rc;
  }
  // Gives the source the companion's entry point first, as the built-in
  // scanner's backend does; a test source that knows none refuses it.
  TW_UINT16 Open(const TW_IDENTITY& app, TW_IDENTITY& source) override {
    TW_IDENTITY origin = app;
    TW_ENTRYPOINT own = companion::CompanionEntryPoint();
    entry_(&origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &own);
    const TW_UINT16 rc = entry_(&origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    companion::BridgeProductName(source.ProductName);
    return rc;
  }
  TW_UINT16 Close() override {
    TW_IDENTITY source{};
    return entry_(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  }
  TW_UINT16 Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data) override {
    return entry_(origin, dg, dat, msg, data);
  }
  bool OfferMessage(void*) override { return false; }

 private:
  const char* name_;
  DSENTRYPROC entry_;
  bool sectionBlocks_;
};

// The virtual scanner as the loop's backend, its notifications delivered
// after each triplet as the companion's own backend does.
inline vscanner::Scanner* Backend;
inline TW_UINT16 TW_CALLINGSTYLE BackendEntry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                              TW_UINT16 msg, TW_MEMREF data) {
  const TW_UINT16 rc = vscanner::Entry(*Backend, origin, dg, dat, msg, data);
  vscanner::DeliverNotifications(*Backend);
  return rc;
}

}  // namespace companion_support
