#pragma once
// The bytes of encoded grid records, in rooms reused from frame to frame.
//
// A cached frame's records are megabytes each. Made new for every frame,
// their pages are memory the process touches for the first time, a page
// fault each (costly on virtual machines), and the encoder of the largest
// record becomes the frame's slowest step. A record that is let go (its
// frame left the cache) keeps its room here, up to a bound, for the records
// of the frames that follow: an encoder then writes into pages that are
// already there.
//
// A room is never initialised: only the pages an encoder writes become
// resident, so a room sized for the worst case of a codec costs what its
// record needs. A room handed to the same channel of the next frame finds
// about as many pages as that record needs; a record that ends well short
// of what its room once held gives the pages past its end back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vlx {

class RecordBytes {
 public:
  explicit RecordBytes(size_t capacity);
  RecordBytes(const RecordBytes&) = delete;
  RecordBytes& operator=(const RecordBytes&) = delete;

  uint8_t* room() { return room_.get(); }
  const uint8_t* data() const { return room_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Bytes of the room written since it was made, or since the pages past a
  // shorter record went back.
  size_t touched() const { return touched_; }
  // The record's length (at most the capacity), once its bytes are written.
  void set_size(size_t n);

  // The channel the room last held, matched when it is handed out again.
  std::string key;

 private:
  friend std::shared_ptr<RecordBytes> acquire_record_bytes(size_t capacity, const std::string& key);

  std::unique_ptr<uint8_t[]> room_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t touched_ = 0;
};

// A record of size 0 with room for at least `capacity` bytes, for the
// channel `key`: a free room of at most twice that capacity, the one that
// last held `key` first, else a new room. When the last holder lets go, the
// room goes back to the free rooms while they hold fewer than
// kMaxFreeRecordRooms rooms and kMaxFreeRecordBytes bytes of capacity;
// otherwise it is freed.
std::shared_ptr<RecordBytes> acquire_record_bytes(size_t capacity, const std::string& key = std::string());

// The bound of the free rooms: two frames of eight channels, and 1 GiB.
inline constexpr size_t kMaxFreeRecordRooms = 16;
inline constexpr size_t kMaxFreeRecordBytes = size_t(1) << 30;

// The free rooms: how many, and their capacity in bytes.
size_t free_record_rooms();
size_t free_record_bytes();
// Frees every free room (records in use keep theirs).
void purge_record_bytes();

}  // namespace vlx
