#include "Core/io/record_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vlx {
namespace {

// A shorter record gives back the pages past its end when they come to at
// least this much.
constexpr size_t kGiveBackBytes = size_t(1) << 20;

// Free rooms. Reached through a shared pointer that every record's deleter
// holds, so records released during static destruction still find it.
struct FreeRooms {
  std::mutex mutex;
  std::vector<std::unique_ptr<RecordBytes>> rooms;
  size_t bytes = 0;
};

const std::shared_ptr<FreeRooms>& free_rooms() {
  static const std::shared_ptr<FreeRooms> rooms = std::make_shared<FreeRooms>();
  return rooms;
}

void give_back(const std::shared_ptr<FreeRooms>& pool, RecordBytes* record) {
  std::unique_ptr<RecordBytes> owned(record);
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (pool->rooms.size() >= kMaxFreeRecordRooms || pool->bytes + owned->capacity() > kMaxFreeRecordBytes) return;
  pool->bytes += owned->capacity();
  pool->rooms.push_back(std::move(owned));
}

}  // namespace

RecordBytes::RecordBytes(size_t capacity) : room_(new uint8_t[std::max<size_t>(1, capacity)]), capacity_(capacity) {}

void RecordBytes::set_size(size_t n) {
  size_ = std::min(n, capacity_);
  if (touched_ >= size_ + kGiveBackBytes) {
    // The whole pages past the record's end go back to the system; a later
    // write finds them as new pages. (A failure only keeps them.)
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(room_.get()) + size_ + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(room_.get()) + touched_) / page * page;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    touched_ = size_;
  } else {
    touched_ = std::max(touched_, size_);
  }
}

std::shared_ptr<RecordBytes> acquire_record_bytes(size_t capacity, const std::string& key) {
  const std::shared_ptr<FreeRooms>& pool = free_rooms();
  std::unique_ptr<RecordBytes> record;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    // A room more than twice too large is left for a record that needs it.
    auto fits = [capacity](const std::unique_ptr<RecordBytes>& r) {
      return r->capacity() >= capacity && r->capacity() / 2 <= capacity;
    };
    auto it = std::find_if(pool->rooms.begin(), pool->rooms.end(),
                           [&](const std::unique_ptr<RecordBytes>& r) { return fits(r) && r->key == key; });
    if (it == pool->rooms.end()) it = std::find_if(pool->rooms.begin(), pool->rooms.end(), fits);
    if (it != pool->rooms.end()) {
      record = std::move(*it);
      pool->bytes -= record->capacity();
      pool->rooms.erase(it);
    }
  }
  if (!record) record = std::make_unique<RecordBytes>(capacity);
  record->key = key;
  record->size_ = 0;  // the pages stay for the record to come
  return std::shared_ptr<RecordBytes>(record.release(), [pool](RecordBytes* r) { give_back(pool, r); });
}

size_t free_record_rooms() {
  const std::shared_ptr<FreeRooms>& pool = free_rooms();
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->rooms.size();
}

size_t free_record_bytes() {
  const std::shared_ptr<FreeRooms>& pool = free_rooms();
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->bytes;
}

void purge_record_bytes() {
  const std::shared_ptr<FreeRooms>& pool = free_rooms();
  std::vector<std::unique_ptr<RecordBytes>> freed;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    freed.swap(pool->rooms);
    pool->bytes = 0;
  }
}

}  // namespace vlx
