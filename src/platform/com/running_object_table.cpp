/*
 * A process-wide registry built on first use: a map from cookie to item name and a counted object,
 * guarded by one mutex. RotRegister hands out increasing cookies, skipping 0 when the counter
 * wraps, and RotRevoke drops one entry. RotLookup scans in cookie order, so when names repeat the
 * lowest cookie wins.
 */
#include "platform/com/running_object_table.h"

#include <map>
#include <mutex>

namespace tessaro::com {
namespace {

struct Entry {
  std::string name;
  ComPtr<IUnknown> object;
};

struct Table {
  std::mutex mutex;
  std::map<uint32_t, Entry> entries;
  uint32_t next = 1;
};

Table& TheTable() {
  static Table t;
  return t;
}

}  // namespace

uint32_t RotRegister(const std::string& itemName, IUnknown* object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  uint32_t cookie = t.next++;
  // After wrapping, numbering restarts at 1, so 0 is never handed out.
  if (t.next == 0) t.next = 1;
  t.entries[cookie] = {itemName, ComPtr<IUnknown>(object)};
  return cookie;
}

bool RotRevoke(uint32_t cookie) {
  ComPtr<IUnknown> released;  // released outside the lock: its destructor may register again
  Table& t = TheTable();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(cookie);
    if (it == t.entries.end()) return false;
    released = std::move(it->second.object);
    t.entries.erase(it);
  }
  return true;
}

ComPtr<IUnknown> RotLookup(const std::string& itemName) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  for (auto& [_, e] : t.entries)
    if (e.name == itemName) return e.object;
  return nullptr;
}

}  // namespace tessaro::com
