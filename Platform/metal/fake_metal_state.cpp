#include "Platform/metal/fake_metal_state.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace metal_fake {
namespace {

struct State {
  std::mutex mutex;
  std::set<const void*> live;
  // Failures left per key; -1 means without end.
  std::map<std::string, int> failures;
  std::vector<CommittedBuffer> committed;
  std::vector<std::string> system_log;
  std::vector<std::string> library_paths;
  std::map<std::pair<const void*, std::string>, size_t> made;
};

// Never destroyed: objects may still be freed while the process exits.
State& state() {
  // The language makes this first initialisation happen once, even when several threads arrive
  // together.
  static State* s = new State;
  return *s;
}

}  // namespace

namespace detail {

void note_alive(const void* object, bool alive) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (alive)
    s.live.insert(object);
  else
    s.live.erase(object);
}

bool is_alive(const void* object) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.live.count(object) != 0;
}

bool should_fail(const std::string& key) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.failures.find(key);
  if (it == s.failures.end()) return false;
  // A key armed with 2 goes to 1, then to 0 and is erased: two calls fail and the third passes. A
  // key at -1 is not counted down and fails until it is cleared.
  if (it->second > 0 && --it->second == 0) s.failures.erase(it);
  return true;
}

std::string raise_key(const std::string& message) { return "raise " + message; }

void append_system_log(const std::string& line) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.system_log.push_back(line);
}

void note_library_path(const std::string& path) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.library_paths.push_back(path);
}

void note_made(const void* device, const std::string& selector) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.made[{device, selector}];
}

void append_committed(CommittedBuffer buffer) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.committed.push_back(std::move(buffer));
}

std::vector<const void*> live_list() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::vector<const void*>(s.live.begin(), s.live.end());
}

}  // namespace detail

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The live set is kept, since objects made before the reset still exist and will sign off later.
  s.failures.clear();
  s.committed.clear();
  s.system_log.clear();
  s.library_paths.clear();
  s.made.clear();
}

void fail(const std::string& key, int times) {
  if (times == 0) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Overwrites what was left for the key instead of adding to it; a count of 0 has returned above
  // and changes nothing.
  s.failures[key] = times < 0 ? -1 : times;
}

void raise(const std::string& key, int times) { fail(detail::raise_key(key), times); }

void clear_failures() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures.clear();
}

std::vector<CommittedBuffer> committed() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Returns a copy made under the lock, so the caller can read it while other threads append.
  return s.committed;
}

void clear_committed() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.committed.clear();
}

std::vector<std::string> system_log() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.system_log;
}

std::vector<std::string> library_paths() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.library_paths;
}

size_t live_objects() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.live.size();
}

size_t made_by(const void* device, const std::string& selector) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Uses find because the index operator would add an entry for a pair that was only asked about.
  auto it = s.made.find({device, selector});
  return it == s.made.end() ? 0 : it->second;
}

}  // namespace metal_fake
