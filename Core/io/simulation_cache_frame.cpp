/*
 * Keeps the named grids of one frame in memory and moves them to and from one container file.
 * Added channels hold a grid that encode_channels can turn into record bytes, and write stores
 * either form under a temporary name before committing it. A frame read back starts with
 * read_index, which notes where each record lies, and field loads a channel the first time it is
 * asked for. The flags `valid` and `stored` tie this together: the destructor writes a frame that
 * has channels added since the last successful write. Each channel has a lock for its lazy
 * loading, and a frame opened once adds a lock for its shared descriptor.
 */
#include "Core/io/simulation_cache_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "Core/io/compression.h"
#include "Core/io/frame_files.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

// The codecs whose records a frame keeps encoded in memory.
bool encodes_in_memory(uint32_t codec) { return codec == kCodecRle || codec == kCodecPredictive; }

// The record bytes of the grid in the codec. The run-length stream is
// written straight into a room of its worst case, reused from records let
// go; the predictive stream, whose length has no useful bound, is copied
// into one of its length.
std::shared_ptr<const RecordBytes> encode_grid(uint32_t codec, const FieldT<float>& grid, const std::string& name) {
  // The worst case is four bytes per padded voxel and four more: a grid of 1000 padded voxels asks
  // for 4004 bytes, and set_size then cuts the record to what was really written.
  if (codec == kCodecRle) {
    const std::shared_ptr<RecordBytes> record = acquire_record_bytes(4 * grid.padded_size() + 4, name);
    record->set_size(compress_rle(grid, record->room()));
    return record;
  }
  std::vector<uint8_t> buffer;
  const size_t n = compress_predictive(grid, buffer);
  const std::shared_ptr<RecordBytes> record = acquire_record_bytes(n, name);
  // An empty vector may answer a null data(), which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(record->room(), buffer.data(), n);
  record->set_size(n);
  return record;
}

// The grid of `size` from record bytes that encode_grid made.
void decode_grid(uint32_t codec, const RecordBytes& bytes, const VectorT<int, 3>& size, FieldT<float>& grid) {
  // The grid takes its size from the channel, not from the bytes, so `size` must be the one the
  // record was encoded with. A grid without voxels is done once it is resized.
  grid.resize(size[0], size[1], size[2]);
  if (grid.padded_size() == 0) return;
  if (codec == kCodecRle) {
    if (decompress_rle(bytes.data(), bytes.size(), grid, grid.padded_size()) != grid.padded_size())
      throw IOException(kCorruptVoxelData, __FILE__, __LINE__);
  } else {
    decompress_predictive(bytes.data(), bytes.size(), grid);
  }
}

}  // namespace

SimulationCacheFrame::Channel::Channel(const std::string& n, const VectorT<int, 3>& off, const double* t16,
                                       const MField& f) {
  // A field without data leaves the name empty and the size zero. add_channel still files such a
  // channel under its map key, and write_records passes over it.
  if (!f.has_data()) return;
  name = n;
  offset = off;
  std::copy(t16, t16 + 16, transform);
  field = f;
  size = f.dims();
}

// The position in the file and the header are not carried over, so a copy can reload its grid from
// `encoded` but not from the file. Code that must keep a channel loadable from its record has to
// assign it instead.
SimulationCacheFrame::Channel::Channel(const Channel& o)
    : name(o.name),
      offset(o.offset),
      size(o.size),
      field(o.field),
      lock(std::make_shared<std::mutex>()),
      encoded(o.encoded) {
  std::copy(o.transform, o.transform + 16, transform);
}

SimulationCacheFrame::SimulationCacheFrame(const std::string& p, uint32_t c) : path(p), codec(c) { reset(); }

// `path` is declared before `folder_` in the class and so is initialized first, while `folder`
// still holds its pointer; swapping the two declarations would make path_of unreachable. A null
// folder leaves a frame that is reached by `name` as a plain path.
SimulationCacheFrame::SimulationCacheFrame(std::shared_ptr<const HeldFolder> folder, const std::string& name,
                                           uint32_t c)
    : path(folder ? folder->path_of(name) : name), folder_(std::move(folder)), name_(name), codec(c) {
  reset();
}

namespace {
std::string joined(const std::string& folder, const std::string& name) {
  // "cache" and "a.bcf" give "cache/a.bcf", "cache/" gives the same without a second slash, and an
  // empty folder gives "a.bcf".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}
}  // namespace

// An empty folder becomes "." in `folder_path_`, because an empty `folder_path_` is what marks a
// frame of a plain path.
SimulationCacheFrame::SimulationCacheFrame(const std::string& folder, const std::string& name, uint32_t c)
    : path(joined(folder, name)), folder_path_(folder.empty() ? std::string(".") : folder), name_(name), codec(c) {
  reset();
}

SimulationCacheFrame::OpenedFile::~OpenedFile() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<SimulationCacheFrame> SimulationCacheFrame::open_once(const std::string& file_path, uint32_t c,
                                                                      int& error) {
  error = 0;
  const int fd = open_regular_file_to_read(file_path);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto frame = std::make_shared<SimulationCacheFrame>(file_path, c);
  frame->opened_ = std::make_shared<OpenedFile>();
  frame->opened_->fd = fd;
  return frame;
}

std::shared_ptr<SimulationCacheFrame> SimulationCacheFrame::open_once(std::shared_ptr<const HeldFolder> folder,
                                                                      const std::string& name, uint32_t c,
                                                                      int& error) {
  error = 0;
  // A null folder is reported as EBADF through the same errno path as a failed open.
  const int fd = folder ? open_kept_file_to_read(folder->fd(), name) : (errno = EBADF, -1);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto frame = std::make_shared<SimulationCacheFrame>(std::move(folder), name, c);
  frame->opened_ = std::make_shared<OpenedFile>();
  frame->opened_->fd = fd;
  return frame;
}

// A frame that opens its file anew for each read has a file offset per read and needs no lock, so
// it gets a unique_lock that holds nothing.
std::unique_lock<std::mutex> SimulationCacheFrame::reading() const {
  return opened_ ? std::unique_lock<std::mutex>(opened_->reads) : std::unique_lock<std::mutex>();
}

// Null has two meanings that callers tell apart by `error`: 0 for a frame of a plain path,
// non-zero for a folder that could not be opened.
std::shared_ptr<const HeldFolder> SimulationCacheFrame::folder_now(int& error) const {
  error = 0;
  if (folder_) return folder_;
  if (folder_path_.empty()) return nullptr;
  return HeldFolder::open(folder_path_, error);
}

SimulationCacheFrame::~SimulationCacheFrame() {
  // A frame filled by read_index is valid but also stored, so destroying it does not rewrite its
  // file. Exceptions end here as log messages, since one leaving a destructor would terminate the
  // program.
  if (valid && !stored) {
    try {
      write(nullptr);
    } catch (const std::exception& e) {
      log_message(std::string("Exception during SimulationCacheFrame::write(): ") + e.what(), LogLevel::Error);
    } catch (...) {
      log_message("Unknown exception during SimulationCacheFrame::write()", LogLevel::Error);
    }
  }
}

// Channels not yet written are dropped without being saved. The path, codec, opened file and both
// times stay, while `copy_on_add` and `memory_type` return to their defaults, so callers set those
// two after a reset or a read_index.
void SimulationCacheFrame::reset() {
  channels.clear();
  damage_.clear();
  stored = true;
  valid = false;
  copy_on_add = true;
  memory_type = FIELD_MEMORY_CPU;
}

void SimulationCacheFrame::add_channel(const MField& f, const std::string& name, const VectorT<int, 3>& offset,
                                       const double* a) {
  MField use = f;
  // Without a copy the channel shares storage with the caller's grid until encode_channels
  // detaches it, which is why that call must come before the grid changes.
  if (copy_on_add || f.memory_type() != memory_type) {
    MField copy;
    copy.set_memory_type(memory_type);
    copy.copy_from(f);
    use = copy;
  }
  // Invert the voxel-to-world map: linear part by cofactors, then -L^-1 t.
  const double m00 = a[0], m10 = a[1], m20 = a[2];  // column 0
  const double m01 = a[3], m11 = a[4], m21 = a[5];  // column 1
  const double m02 = a[6], m12 = a[7], m22 = a[8];  // column 2
  const double tx = a[9], ty = a[10], tz = a[11];
  const double c00 = m11 * m22 - m12 * m21, c01 = m02 * m21 - m01 * m22, c02 = m01 * m12 - m02 * m11;
  const double c10 = m12 * m20 - m10 * m22, c11 = m00 * m22 - m02 * m20, c12 = m02 * m10 - m00 * m12;
  const double c20 = m10 * m21 - m11 * m20, c21 = m01 * m20 - m00 * m21, c22 = m00 * m11 - m01 * m10;
  // The linear part must be invertible, as each cofactor is divided by this determinant. For
  // voxels of 0.5 along the axes it is 0.125, c00 is 0.25 and i00 is 2, so one world unit spans
  // two voxels.
  const double det = m00 * c00 + m01 * c10 + m02 * c20;
  // inv(r, c) = cRC / det with the adjugate laid out row r, column c.
  const double i00 = c00 / det, i01 = c01 / det, i02 = c02 / det;
  const double i10 = c10 / det, i11 = c11 / det, i12 = c12 / det;
  const double i20 = c20 / det, i21 = c21 / det, i22 = c22 / det;
  // Stored column after column, with the translation in elements 12 to 14. With 0.5 voxels and a
  // translation of (1, 2, 3) these are -2, -4 and -6, which takes the world point (1, 2, 3) to
  // voxel (0, 0, 0).
  const double t16[16] = {i00, i10, i20, 0.0,
                          i01, i11, i21, 0.0,
                          i02, i12, i22, 0.0,
                          -(i00 * tx + i01 * ty + i02 * tz), -(i10 * tx + i11 * ty + i12 * tz),
                          -(i20 * tx + i21 * ty + i22 * tz), 1.0};
  Channel ch(name, offset, t16, use);
  // A channel already filed under this name is replaced.
  channels[name] = ch;
  stored = false;
  valid = true;
}

int64_t SimulationCacheFrame::write_records(BinaryContainerFile& file, const std::atomic<uint8_t>* abort) {
  for (auto& [name, ch] : channels) {
    // The flag is looked at between channels, so a record already begun is finished first. Relaxed
    // order is enough because no other data is handed over through the flag.
    if (abort && abort->load(std::memory_order_relaxed)) {
      file.close();
      return 0;
    }
    // Encoded bytes go first even when a decoded field is present: that field is merely a loaded
    // view of them, and writing the bytes saves encoding again.
    if (ch.encoded)
      file.addFloatGrid(name, codec, sim_time, scene_frame, ch.offset, ch.transform, ch.size, ch.encoded->data(),
                        ch.encoded->size());
    else if (ch.field.has_data())
      file.addFloatGrid(name, codec, sim_time, scene_frame, ch.offset, ch.transform, ch.field.cpu());
  }
  // The length has to be taken while the file is still open.
  const int64_t size = file.tell();
  file.close();
  return size;
}

int64_t SimulationCacheFrame::write(const std::atomic<uint8_t>* abort) {
  if (path.empty()) return 0;
  // The frame is written under a temporary name beside its file, synced,
  // renamed into place and the folder synced: no reader ever sees a partial
  // file under the frame's name, and no power cut leaves one there.
  auto fail = [&](const std::string& file, int error, int line, const char* action = "Failed to write") {
    throw IOException(std::string(action) + " " + quote_path(file) + ": " +
                          std::error_code(error, std::generic_category()).message(),
                      __FILE__, line);
  };
  int64_t size = 0;
  int folder_error = 0;
  if (const std::shared_ptr<const HeldFolder> folder = folder_now(folder_error)) {
    // In a held folder, relative to its descriptor: whatever is no folder
    // in the frame's place is replaced.
    KeptFileWrite out(folder->fd(), name_);
    if (out.problem()) fail(folder->path_of(out.failed_name()), out.problem(), __LINE__);
    const std::string temporary = folder->path_of(out.temporary_name());
    // The container closes its file at the end of write_records, so it works on a duplicate and
    // `out` keeps its own descriptor for commit().
    const int fd = ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(temporary, errno, __LINE__);
    BinaryContainerFile file;
    file.create(fd, temporary);
    size = write_records(file, abort);
    // Stopped: returning before commit() keeps the unfinished file from taking the frame's name.
    // `stored` stays unchanged, so a frame with new channels still counts as unsaved.
    if (size == 0) return 0;
    if (const int error = out.commit())
      fail(out.failed_name() == "." ? folder->path() : folder->path_of(out.failed_name()), error, __LINE__);
  } else if (folder_error) {
    // A frame of a folder must not fall back to writing by path when its folder cannot be opened,
    // so the error ends the write here.
    fail(folder_path_, folder_error, __LINE__);
  } else {
    // A link in the frame's place is written through, a device or pipe in
    // place.
    OutputFile out(path);
    // A temporary file that cannot be made is named: with every name tried
    // taken (EEXIST), the last one.
    if (out.problem() && out.failed_file() != out.target())
      fail(out.failed_file(), out.problem(), __LINE__, "Failed to create");
    if (out.problem()) fail(path, out.problem(), __LINE__);
    {
      // This scope ends the container file before commit() puts the result in place.
      BinaryContainerFile file;
      if (out.in_place())
        file.create(out.write_path());
      else
        file.create(out.take_fd(), out.write_path());
      size = write_records(file, abort);
      if (size == 0) return 0;
    }
    if (const int error = out.commit()) fail(out.failed_file(), error, __LINE__);
  }
  // Reached after a successful commit alone; a failure throws earlier and leaves the frame
  // unsaved.
  stored = true;
  return size;
}

void SimulationCacheFrame::encode_channels() {
  // Pointers into the map stay valid as nothing is added or removed during the loop. The channel
  // locks are not taken here, so no reader may be loading fields meanwhile.
  std::vector<Channel*> todo;
  for (auto& kv : channels)
    if (!kv.second.encoded && kv.second.field.has_data()) todo.push_back(&kv.second);
  // One channel per item, handed out as threads come free (each encoder
  // runs serially). Channels added with copy_on_add already hold copies.
  parallel_for_dynamic(0, long(todo.size()), 1, [&](long b, long e) {
    for (long c = b; c < e; ++c) {
      Channel& ch = *todo[size_t(c)];
      if (ch.field.memory_type() == FIELD_MEMORY_CPU && encodes_in_memory(codec) &&
          ch.field.cpu().padded_size() <= BinaryContainerFile::kMaxPaddedCount) {
        ch.encoded = encode_grid(codec, ch.field.cpu(), ch.name);
        // Dropping the field after the bytes exist frees the copy, or ends the sharing with the
        // caller's grid.
        ch.field = MField();
      } else if (!copy_on_add) {
        // A channel that stays unencoded and was added without a copy still shares the caller's
        // grid, so it gets its own now. This relies on `copy_on_add` having the value it had when
        // the channel was added.
        MField copy;
        copy.copy_from(ch.field);
        ch.field = copy;
      }
    }
  });
}

bool SimulationCacheFrame::open_to_read(BinaryContainerFile& file) const {
  // The duplicate can be closed after the read while the frame's descriptor stays open. Duplicates
  // share one file offset, hence the lock from reading() that callers hold.
  if (opened_) return file.openInput(::fcntl(opened_->fd, F_DUPFD_CLOEXEC, 0), path);
  if (!folder_ && folder_path_.empty()) return file.openInput(path);
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_now(error);
  if (!folder) {
    // Puts back the cause of the folder's failure, so that it stands in errno as if the file
    // itself had failed to open.
    errno = error;
    return file.openInput(-1, path);
  }
  return file.openInput(open_kept_file_to_read(folder->fd(), name_), path);
}

bool SimulationCacheFrame::read_index() {
  const std::unique_lock<std::mutex> lock = reading();
  BinaryContainerFile file;
  if (!open_to_read(file)) return false;
  // The reset follows the open, so a file that cannot be opened leaves the frame's present
  // channels as they were.
  reset();
  GridRecordHeader header;
  while (file.readFloatGrid(header)) {
    const BinaryContainerFile::RecordCheck& check = file.record_check();
    // The first damage found is the one kept; later records and the file's own report do not
    // overwrite it.
    if (!check.damage.empty() && damage_.empty()) damage_ = check.damage;
    if (!check.named) continue;  // no channel to file it under
    Channel ch;
    ch.name = header.name;
    ch.offset = header.offset;
    ch.size = header.size;
    std::copy(header.transform, header.transform + 16, ch.transform);
    // The position just behind the header is where field() later reads the data. It is above zero,
    // which release_field takes as the sign that the channel can be reloaded.
    ch.data_offset = file.tell();
    ch.header = header;
    // Assignment keeps `data_offset` and `header`, which the copy constructor would drop. When a
    // name occurs twice, the later record wins.
    channels[header.name] = ch;
    if (check.timed) {
      // Each timed record overwrites the times, so the frame ends with those of the last one.
      sim_time = header.sim_time;
      scene_frame = header.frame_time;
    }
  }
  file.close();
  if (!file.damage().empty() && damage_.empty()) damage_ = file.damage();
  if (!damage_.empty()) log_message("Damaged cache file " + quote_path(path) + ": " + damage_, LogLevel::Warning);
  valid = !channels.empty();
  return valid;
}

bool SimulationCacheFrame::has_channel(const std::string& name) const { return channels.count(name) != 0; }

std::vector<std::string> SimulationCacheFrame::channel_names() const {
  std::vector<std::string> names;
  if (!valid) return names;
  for (const auto& kv : channels) names.push_back(kv.first);
  return names;
}

uint64_t SimulationCacheFrame::memory_size() const {
  uint64_t n = 0;
  for (const auto& kv : channels) {
    // A channel that a reader is loading right now holds nothing yet.
    const Channel& ch = kv.second;
    if (ch.encoded) n += ch.encoded->size();
    // Trying the lock instead of waiting keeps a size query from stalling behind a disk read.
    std::unique_lock<std::mutex> hold(*ch.lock, std::try_to_lock);
    if (hold) n += ch.field.bytes();
  }
  return n;
}

MField SimulationCacheFrame::field(const std::string& name) {
  auto it = channels.find(name);
  if (it == channels.end()) return MField();
  Channel& ch = it->second;
  // Two threads asking for the same channel load it once, the second finding the grid in place,
  // while different channels do not wait for each other here.
  std::lock_guard<std::mutex> guard(*ch.lock);
  if (!ch.field.has_data() && ch.encoded) {
    MField decoded;
    decoded.allocate(FIELD_MEMORY_CPU, ch.size);
    decode_grid(codec, *ch.encoded, ch.size, decoded.cpu());
    // Set only once decoding has succeeded, so an exception leaves the channel empty with its
    // encoded bytes intact.
    ch.field = decoded;
  } else if (!ch.field.has_data()) {
    // The channel's lock is taken before the file's; other code that needs both must keep this
    // order to avoid a deadlock.
    const std::unique_lock<std::mutex> lock = reading();
    BinaryContainerFile file;
    if (!open_to_read(file)) {
      log_message("Failed to open file " + quote_path(path), LogLevel::Error);
      return MField();
    }
    try {
      // The record is read and checked before its grid is allocated.
      file.read_record_data(ch.data_offset, ch.header);
      ch.field.allocate(FIELD_MEMORY_CPU, ch.size);
      file.decode_record(ch.header, ch.field.cpu());
      file.close();
    } catch (const std::exception& e) {
      // A partly decoded grid would otherwise pass for loaded at the next call; cleared, the
      // channel is read again.
      ch.field.clear();
      log_message("Failed to read grid " + name + " from " + quote_path(path) + ": " + e.what(), LogLevel::Error);
      throw Exception("Failed to read grid from cache file", __FILE__, __LINE__, "Exception");
    }
  }
  return ch.field;
}

void SimulationCacheFrame::release_field(const std::string& name) {
  auto it = channels.find(name);
  if (it == channels.end()) return;
  Channel& ch = it->second;
  std::lock_guard<std::mutex> guard(*ch.lock);
  // A channel indexed from the file reloads from its record; one that was
  // added, from its encoded bytes.
  if (ch.encoded || ch.data_offset > 0) ch.field = MField();
}

double SimulationCacheFrame::voxel_size() {
  if (channels.empty()) return 0.0;
  const double* t = channels.begin()->second.transform;
  // The transform maps world to voxels, so the length of its first column is the voxels per world
  // unit: a 0.5 voxel gives 2 here and 0.5 again as the result. The first channel by name speaks
  // for the whole frame, and a zero length answers a fixed large value instead of dividing by
  // zero.
  const double c = std::sqrt(((t[0] * t[0] + t[1] * t[1]) + t[2] * t[2]) + t[3] * t[3]);
  return c == 0.0 ? 4503599627370496.0 : 1.0 / c;
}

AABBoxT<int, 3> SimulationCacheFrame::voxel_bounds() {
  AABBoxT<int, 3> box;  // empty
  bool first = true;
  for (const auto& [name, ch] : channels) {
    // The channel's last voxel in 64 bits: a channel (of a damaged or
    // crafted file) that does not end inside the range of voxel indices
    // has no place in the box and is left out.
    int64_t end[3];
    for (int i = 0; i < 3; ++i) end[i] = int64_t(ch.offset[i]) + ch.size[i] - 1;
    // Each velocity component is counted one voxel shorter along its own axis. A "velocity.u" of
    // 11 voxels from offset 0 ends at 9, level with a channel of 10 voxels.
    if (name == "velocity.u") end[0] -= 1;
    if (name == "velocity.v") end[1] -= 1;
    if (name == "velocity.w") end[2] -= 1;
    bool empty = false, outside = false;
    for (int i = 0; i < 3; ++i) {
      if (end[i] < ch.offset[i]) empty = true;
      if (end[i] < INT32_MIN || end[i] > INT32_MAX) outside = true;
    }
    if (empty || outside) continue;
    const VectorT<int, 3> lo = ch.offset;
    const VectorT<int, 3> hi{{int(end[0]), int(end[1]), int(end[2])}};
    // The first channel that counts sets the box outright and later ones widen it. If none counts,
    // the default empty box is returned.
    if (first) {
      box.min = lo;
      box.max = hi;
      first = false;
    } else {
      for (int i = 0; i < 3; ++i) {
        if (lo[i] < box.min[i]) box.min[i] = lo[i];
        if (hi[i] > box.max[i]) box.max[i] = hi[i];
      }
    }
  }
  return box;
}

namespace {
double seconds_per_frame(const FrameTime& t) {
  // The rate is turned over to get a duration: 24/1 frames per second becomes 1/24 of a second.
  Rational r(t.rate.den, t.rate.num);
  r.normalize();
  return double(r.num) / double(r.den);
}
}  // namespace

// The fraction is a part of a frame and is added before scaling: frame 48 with fraction 1/2 at 24
// frames per second is 48.5 / 24, about 2.02 seconds.
double SimulationCacheFrame::time() {
  return (double(sim_time.fraction.num) / double(sim_time.fraction.den) + double(sim_time.frame)) *
         seconds_per_frame(sim_time);
}

double SimulationCacheFrame::frame_duration() { return seconds_per_frame(sim_time); }

// Answers the scene's frame as recorded, whereas time() and frame_duration() work from `sim_time`;
// the two may differ.
FrameTime SimulationCacheFrame::frame_time() { return scene_frame; }

}  // namespace vlx
