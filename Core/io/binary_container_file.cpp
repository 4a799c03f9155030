/*
 * Stores float grids as records that follow one another in a file, and reads them back. Writing
 * begins with create(), after which both addFloatGrid() overloads end in write_record(); reading
 * begins with openInput(), after which readFloatGrid(header) moves from header to header. A
 * record's data takes two steps that share buffer_: read_record_data() loads and checks the bytes,
 * decode_record() turns them into a grid. The stream throws on every failure, and the methods turn
 * that into an IOException that names the file, a false answer or a text in damage_. Faults that
 * leave a header readable go to record_ instead, so that the walk can continue.
 */
#include "Core/io/binary_container_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "Core/io/compression.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

// Predictive grids beyond this many bytes, and many times their data, are
// checked against their stream before they are allocated.
constexpr uint64_t kWalkedGridBytes = uint64_t(16) << 20;

// The closing zero is part of the eleven bytes written and compared; the twelfth byte of the file
// header holds the version.
const char kMagic[11] = {'k', 'o', 'r', 'v', 'e', 'l', ' ', 'b', 'c', 'f', '\0'};

// Version 6 records store a position in this table instead of a name, so entries must keep their
// places. Position 0 gives an empty name, and legacy_name() answers null from 36 on.
const char* const kLegacyNames[36] = {
    "",           "toc",           "density",        "temperature",   "fuel",
    "velocity.u", "velocity.v",    "velocity.w",     "texture.u",     "texture.v",
    "color.r",    "color.g",       "color.b",        "color.a",       "reaction_coord",
    "flame",      "detonation_speed", "pressure",    "velocity_p.u",  "velocity_p.v",
    "velocity_n.u", "velocity_n.v", "velocity_up.u", "velocity_up.v", "burn",
    "solid",      "detonation_speed_deriv", "texture.w", "divergence", "texture2.u",
    "texture2.v", "texture2.w",    "texture.max_eigen_value", "nvlx_velu", "nvlx_velv",
    "nvlx_velw"};

// The cause of a failed stream operation, from errno as the operation left
// it (the stream's own exception only says that something failed).
std::string cause_of(int error) {
  // A stream can fail without setting errno; zero then gets a general text instead of a message
  // that reports success.
  return error ? std::error_code(error, std::generic_category()).message() : std::string("input/output error");
}

// Copies ny*nz rows of nx values, stored one after the other, into the
// padded rows of the grid (sized already, with voxels).
void lay_out_rows(const void* rows, FieldT<float>& grid) {
  const int nx = grid.nx();
  const long count = long(grid.ny()) * grid.nz();
  const size_t stride = size_t(grid.stride());
  float* out = grid.data();
  const uint8_t* in = static_cast<const uint8_t*>(rows);
  parallel_for(0, count, row_grain(nx), [&](long b, long e) {
    // Row r is read from byte 4 * r * nx and written at float r * stride: with nx 5 and a stride
    // of 8, row 2 goes from byte 40 to float 16. No two rows share a target, so the chunks can run
    // in parallel. The padding behind each row is not written.
    for (long r = b; r < e; ++r) std::memcpy(out + size_t(r) * stride, in + 4 * size_t(r) * size_t(nx), 4 * size_t(nx));
  });
}

}  // namespace

// Puts & before each quote and each & in the path, so that the closing quote stays unambiguous:
// a"b&c becomes "a&"b&&c".
std::string quote_path(const std::string& path) {
  std::string s = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') s += '&';
    s += c;
  }
  s += '"';
  return s;
}

// Runs f and rethrows a stream failure as an IOException made of the action, the file name and the
// cause; other exceptions pass unchanged. file_name_ must still be set when f fails, since the
// message is built from it.
template <class F>
void BinaryContainerFile::writing(const char* action, F&& f) {
  // Cleared first, so that an error left by an earlier call is not reported as the cause of this
  // one.
  errno = 0;
  try {
    f();
  } catch (const std::ios_base::failure&) {
    // Saved before the message is put together, because building strings may change errno.
    const int error = errno;
    throw IOException(std::string(action) + " " + quote_path(file_name_) + ": " + cause_of(error), __FILE__, __LINE__);
  }
}

namespace {
// With all three bits raising, a short read or a failed write throws at once, which is why the
// read and write helpers below test no results.
constexpr std::ios_base::iostate kRaised = std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit;
}  // namespace

BinaryContainerFile::BinaryContainerFile() : open_mode_(std::ios_base::in) {}

// An exception must not leave a destructor, so a failed last write is lost here. Whoever needs to
// hear of it calls close() first.
BinaryContainerFile::~BinaryContainerFile() {
  try {
    close();
  } catch (...) {
  }
}

// Does nothing but clear the name when no file is open, so it can be called before every opening.
void BinaryContainerFile::close() {
  if (is_open()) {
    // The stream is let go of its file in every case; a write that fails
    // while it is closed (a full disk) names its file and cause.
    struct Detach {
      BinaryContainerFile& f;
      ~Detach() {
        // The order matters: a stream without a buffer goes into the bad state, which would throw
        // from this destructor if exceptions were still on. The stream lets go of the buffer
        // before the buffer is destroyed.
        f.stream_.exceptions(std::ios_base::goodbit);
        f.stream_.rdbuf(nullptr);
        f.file_.reset();
        f.file_name_.clear();
      }
    } detach{*this};
    if (open_mode_ & std::ios_base::out) {
      writing("Failed to write", [&] {
        stream_.flush();
        // The file buffer reports a failed close by a null result and not by throwing; it is
        // turned into a stream failure here so that writing() can add name and cause.
        if (!file_->close()) throw std::ios_base::failure("close");
      });
    } else {
      // The result is ignored: a file open for reading has no unwritten data to lose.
      file_->close();
    }
  }
  file_name_.clear();
}

// Takes over fd, which from here on is closed by the file buffer or, if that cannot be set up, by
// this method. Failures leave as plain stream failures with errno intact, for a surrounding
// writing() to explain.
void BinaryContainerFile::attach(int fd, std::ios_base::openmode mode) {
  if (fd < 0) {
    // Building the exception object may change errno, so the value is put back just before the
    // throw.
    const int error = errno;
    std::ios_base::failure failure("open");
    errno = error;
    throw failure;
  }
  open_mode_ = mode;
  file_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode);
  if (!file_->is_open()) {
    const int error = errno;
    file_.reset();
    ::close(fd);
    std::ios_base::failure failure("open");
    errno = error;
    throw failure;
  }
  stream_.rdbuf(file_.get());  // clears the state
  // Switched on only after the buffer is in place: the stream is in the bad state without one, and
  // turning exceptions on in that state throws immediately.
  stream_.exceptions(kRaised);
}

void BinaryContainerFile::open_for_writing(int fd, const std::string& path) {
  close_before(fd);
  // Set after close_before(), because close() clears the name.
  file_name_ = path;
  attach(fd, std::ios_base::trunc | std::ios_base::out | std::ios_base::binary);
}

void BinaryContainerFile::open_for_reading(int fd, const std::string& path) {
  close_before(fd);
  file_name_ = path;
  attach(fd, std::ios_base::in | std::ios_base::binary);
}

// Closes the former file before fd is used. If that fails, fd has no owner yet and is closed here,
// so that it does not leak when the exception goes on.
void BinaryContainerFile::close_before(int fd) {
  try {
    close();
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
}

void BinaryContainerFile::open_for_writing(const std::string& path) {
  // Closed before the path is opened: if both are the same file, data still buffered would
  // otherwise be flushed into it after it was truncated.
  close();
  open_for_writing(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), path);
}

void BinaryContainerFile::open_for_reading(const std::string& path) {
  close();
  open_for_reading(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
}

bool BinaryContainerFile::is_open() const { return file_ && file_->is_open(); }
bool BinaryContainerFile::is_open_for_reading() const { return is_open() && (open_mode_ & std::ios_base::in); }
bool BinaryContainerFile::is_open_for_writing() const { return is_open() && (open_mode_ & std::ios_base::out); }

// Answers -1 where the position cannot be told, also with no file open, and does not throw.
int64_t BinaryContainerFile::tell() {
  try {
    return int64_t(is_open_for_writing() ? stream_.tellp() : stream_.tellg());
  } catch (...) {
    return -1;
  }
}

void BinaryContainerFile::seek(int64_t position) {
  if (is_open_for_writing())
    stream_.seekp(position);
  else
    stream_.seekg(position);
}

void BinaryContainerFile::read_bytes(void* data, size_t count) {
  if (count) stream_.read(static_cast<char*>(data), std::streamsize(count));
}
// A count of zero does not touch the stream, so data may be null, as it is when addFloatGrid()
// stores an empty grid.
void BinaryContainerFile::write_bytes(const void* data, size_t count) {
  if (count) stream_.write(static_cast<const char*>(data), std::streamsize(count));
}

// Numbers are copied to and from the file in the machine's own byte order, with no conversion.
VectorT<int, 3> BinaryContainerFile::read_int3() {
  int32_t v[3];
  read_bytes(v, sizeof v);
  return {{v[0], v[1], v[2]}};
}
void BinaryContainerFile::write_int3(const VectorT<int, 3>& v) {
  const int32_t a[3] = {v[0], v[1], v[2]};
  write_bytes(a, sizeof a);
}
void BinaryContainerFile::read_transform(double* m16) { read_bytes(m16, 16 * sizeof(double)); }
void BinaryContainerFile::write_transform(const double* m16) { write_bytes(m16, 16 * sizeof(double)); }

std::string BinaryContainerFile::read_string() {
  uint32_t n = 0;
  read_bytes(&n, 4);
  // The length is compared with the bytes left before memory is taken for it, as a damaged one
  // could ask for 4 GB. In a file of 1000 bytes, a length that ends at byte 104 may be at most
  // 896. Without a known file size the test is left out.
  if (is_open_for_reading() && file_size_ > 0 && int64_t(n) > file_size_ - tell())
    throw IOException("BCF: invalid name length in " + file_name_, __FILE__, __LINE__);
  std::string s(n, '\0');
  read_bytes(s.data(), n);
  return s;
}
void BinaryContainerFile::write_string(const std::string& s) {
  const uint32_t n = uint32_t(s.size());
  write_bytes(&n, 4);
  write_bytes(s.data(), s.size());
}

// All 32 bytes are read before they are judged, so after a false answer the stream stands at the
// next field. A duration of 1/25 s is stored as 1, 25 and passed on as the rate 25/1.
bool BinaryContainerFile::read_frame_time(FrameTime& t) {
  int64_t v[4];
  read_bytes(v, sizeof v);
  // Time and duration in seconds; the rate is the duration inverted.
  return make_frame_time(v[0], v[1], v[3], v[2], t);
}

FrameTime BinaryContainerFile::read_frame_time() {
  FrameTime t;
  if (!read_frame_time(t)) throw IOException("BCF: frame time out of range in " + file_name_, __FILE__, __LINE__);
  return t;
}

void BinaryContainerFile::write_frame_time(const FrameTime& t) {
  Rational seconds, duration;
  if (!frame_time_seconds(t, seconds, duration))
    throw IOException("BCF: frame time out of range", __FILE__, __LINE__);
  const int64_t v[4] = {seconds.num, seconds.den, duration.num, duration.den};
  write_bytes(v, sizeof v);
}

void BinaryContainerFile::write_file_header() {
  char h[12];
  std::memcpy(h, kMagic, 11);
  // The low seven bits carry the version and the top bit is set; check_header() refuses a file
  // without that bit.
  h[11] = char(0x80 | kVersion);
  write_bytes(h, 12);
}

// The order of the fields is the file format and must match readFloatGrid(header). With the name
// "density" the header takes 232 bytes: 4 for the length, 11 for the name, 1 for the codec, 64 for
// the times, 24 for offset and size, 128 for the transform.
void BinaryContainerFile::write_record_header(const GridRecordHeader& header) {
  write_bytes(&header.data_length, 4);
  write_string(header.name);
  write_bytes(&header.codec, 1);
  write_frame_time(header.sim_time);
  write_frame_time(header.frame_time);
  write_int3(header.offset);
  write_int3(header.size);
  write_transform(header.transform);
}

// Answers true or throws. The file is opened inside writing(), so a path that cannot be created is
// reported with its name and cause.
bool BinaryContainerFile::create(const std::string& path) {
  close();
  file_name_ = path;
  int fd = -1;
  writing("Failed to create", [&] {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::ios_base::failure("open");
  });
  return create(fd, path);
}

bool BinaryContainerFile::create(int fd, const std::string& path) {
  close_before(fd);
  // A skip left over from an earlier file would make the first write_record() jump ahead and leave
  // a gap after the header.
  pending_skip_ = 0;
  records_read_ = 0;
  file_size_ = 0;
  file_name_ = path;
  writing("Failed to create", [&] { open_for_writing(fd, path); });
  writing("Failed to write", [&] { write_file_header(); });
  version_ = kVersion;
  return true;
}

void BinaryContainerFile::check_header() {
  unsigned char h[12];
  // Tested before reading, so that a file that is too short counts as an unknown format and not as
  // a read error.
  if (file_size_ < 12) throw IOException("Unrecognized file format. File: " + file_name_, __FILE__, __LINE__);
  read_bytes(h, 12);
  if (std::memcmp(h, kMagic, 11) != 0)
    throw IOException("Unrecognized file format. File: " + file_name_, __FILE__, __LINE__);
  if (!(h[11] & 0x80)) throw IOException("Unsupported BCF file format. File: " + file_name_, __FILE__, __LINE__);
  // The mask drops the lowest bit, so 0x86 and 0x87 both give 6 and versions 6 and 7 are accepted.
  // They differ in how readFloatGrid() finds the name: by table index in 6, as a string in 7.
  if ((h[11] & 0x7E) != 6)
    throw IOException("Unsupported BCF file format version. File: " + file_name_, __FILE__, __LINE__);
  version_ = h[11] & 0x7F;
}

// A failed open is not tested here: the negative descriptor goes on to attach(), which throws, and
// open_input() answers false.
bool BinaryContainerFile::openInput(const std::string& path) {
  return open_input(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
}

bool BinaryContainerFile::openInput(int fd, const std::string& path) { return open_input(fd, path); }

// Answers false for a file that cannot be opened as well as for one with a wrong header. In the
// second case the file stays open, so only the answer, not is_open(), tells whether records can be
// read.
bool BinaryContainerFile::open_input(int fd, const std::string& path) {
  damage_.clear();
  record_ = RecordCheck();
  try {
    close_before(fd);
    pending_skip_ = 0;
    records_read_ = 0;
    file_size_ = 0;
    open_for_reading(fd, path);
    // The size found here is the limit for later checks of record starts, name lengths and data
    // ranges. A descriptor that cannot seek fails at this point.
    stream_.seekg(0, std::ios_base::end);
    file_size_ = int64_t(stream_.tellg());
    stream_.seekg(0);
  } catch (const std::exception& e) {
    log_message(std::string("Exception in BCF::openInput: ") + e.what(), LogLevel::Detail);
    return false;
  }
  try {
    check_header();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

const char* BinaryContainerFile::legacy_name(unsigned index) {
  return index < 36 ? kLegacyNames[index] : nullptr;
}

// Answers with a text instead of throwing, because readFloatGrid(header) only notes the problem
// while check_record() throws it. Negative sizes are caught first, as the conversion to unsigned
// below would make them huge. A size of zero is valid and means an empty grid.
const char* BinaryContainerFile::record_problem(const GridRecordHeader& h) {
  for (int i = 0; i < 3; ++i)
    if (h.size[i] < 0) return "BCF: invalid grid size";
  // The row stride must be one a grid can have, and the padded count is
  // formed in 128 bits: three 31-bit factors would wrap around 64.
  const uint64_t stride = FieldT<float>::wide_stride_for(h.size[0]);
  const unsigned __int128 padded = (unsigned __int128)stride * uint64_t(h.size[1]) * uint64_t(h.size[2]);
  if (stride > uint64_t(INT32_MAX) || padded > kMaxPaddedCount) return "BCF: invalid grid size";
  return nullptr;
}

void BinaryContainerFile::check_record(const GridRecordHeader& h) {
  if (const char* problem = record_problem(h)) throw IOException(problem, __FILE__, __LINE__);
}

// True means that a header was read to its end, even if record_ notes a fault in it. False means
// the regular end of the file, or damage that is described in damage_.
bool BinaryContainerFile::readFloatGrid(GridRecordHeader& header) {
  if (!is_open_for_reading())
    throw IOException("Failed to read float grid. No file opened for reading.", __FILE__, __LINE__);
  int64_t start = -1;
  errno = 0;
  record_ = RecordCheck();
  try {
    // A seek beyond the end of the file succeeds, so a last record that was cut short shows only
    // in the comparison of start with file_size_.
    if (pending_skip_) {
      stream_.seekg(pending_skip_, std::ios_base::cur);
      pending_skip_ = 0;
    }
    start = int64_t(stream_.tellg());
    if (start == file_size_) return false;  // the regular end of the file
    if (start > file_size_) {
      damage_ = "the file ends inside its last record";
      return false;
    }
    // A header read whole but with contents no grid can have is answered
    // all the same: its length leads to the next record, and what is wrong
    // with it is told by record_check().
    auto note = [&](const std::string& what) {
      // The first fault of a record is kept; later ones do not replace it.
      if (record_.damage.empty()) record_.damage = "record at byte " + std::to_string(start) + ": " + what;
    };
    read_bytes(&header.data_length, 4);
    if (version_ == 6) {
      uint8_t index = 0;
      read_bytes(&index, 1);
      if (const char* name = legacy_name(index)) {
        header.name = name;
      } else {
        // The caller may pass the same header for each record, so the name of the previous one
        // must not remain in it.
        header.name.clear();
        record_.named = false;
        note("unknown channel name index " + std::to_string(unsigned(index)));
      }
    } else {
      header.name = read_string();
    }
    read_bytes(&header.codec, 1);
    FrameTime sim, frame;
    const bool timed = read_frame_time(sim);
    // Read even if the first time was bad: leaving these 32 bytes unread would shift every field
    // after them.
    const bool frame_timed = read_frame_time(frame);
    if (timed && frame_timed) {
      header.sim_time = sim;
      header.frame_time = frame;
    } else {
      // One bad time resets both, so the header never mixes a time of this record with one left
      // from before.
      header.sim_time = FrameTime();
      header.frame_time = FrameTime();
      record_.timed = false;
      note("frame time out of range");
    }
    header.offset = read_int3();
    header.size = read_int3();
    read_transform(header.transform);
    if (const char* problem = record_problem(header)) note(problem);
    ++records_read_;
    // The stream now stands at the data. The way to the next record is the data plus the length
    // repeated behind it: 104 bytes for 100 bytes of data.
    pending_skip_ = int64_t(header.data_length) + 4;
    return true;
  } catch (const std::ios_base::failure&) {
    const int error = errno;
    damage_ = "record at byte " + std::to_string(start) + ": " +
              (stream_.eof() ? std::string("the file ends inside it") : "read error: " + cause_of(error));
    return false;
  } catch (const std::exception& e) {
    // The damage is shown to the user: the error's message, without the
    // place in the source that raised it.
    damage_ = "record at byte " + std::to_string(start) + ": " + user_message(e);
    return false;
  }
}

// data_offset is the byte at which the data of this header's record begins, the position right
// after its header was read.
void BinaryContainerFile::readFloatGrid(int64_t data_offset, const GridRecordHeader& header, FieldT<float>& grid) {
  read_record_data(data_offset, header);
  decode_record(header, grid);
}

// Loads the data into buffer_ and refuses what cannot fill the grid, all before decode_record()
// allocates that grid.
void BinaryContainerFile::read_record_data(int64_t data_offset, const GridRecordHeader& header) {
  if (!is_open_for_reading())
    throw IOException("Failed to read float grid. No file opened for reading.", __FILE__, __LINE__);
  const uint32_t L = header.data_length;
  pending_skip_ = int64_t(L) + 4;
  check_record(header);
  const bool compressed = header.codec == kCodecRleUnpadded || header.codec == kCodecRle ||
                          header.codec == kCodecPredictiveLegacy || header.codec == kCodecPredictive;
  // Written as a subtraction so that no sum can overflow: with a file of 1000 bytes and an offset
  // of 900, at most 100 bytes are accepted.
  if (data_offset < 0 || data_offset > file_size_ || int64_t(L) > file_size_ - data_offset)
    throw IOException(compressed ? kCorruptVoxelData : "BCF: record data exceeds the file", __FILE__, __LINE__);
  const int nx = header.size[0], ny = header.size[1], nz = header.size[2];
  const uint64_t voxels = uint64_t(nx) * uint64_t(ny) * uint64_t(nz);
  const uint64_t padded = uint64_t(FieldT<float>::stride_for(nx)) * uint64_t(ny) * uint64_t(nz);
  seek(data_offset);
  // Emptied before it grows, so that the old block is freed first and its contents are not copied.
  // It is not made smaller, so it may hold more than L bytes and the decoders must be given L.
  if (buffer_.size() < L) {
    std::vector<uint8_t>().swap(buffer_);
    buffer_.resize(L);
  }
  read_bytes(buffer_.data(), L);
  const uint8_t* bytes = buffer_.data();
  switch (header.codec) {
    case kCodecRawUnpadded:
    case kCodecRaw:
      // The length must match exactly. A grid of 5 x 4 x 3 with a stride of 8 has 60 voxels and 96
      // padded values, so it needs 240 bytes unpadded or 384 padded.
      if (uint64_t(L) != 4 * (header.codec == kCodecRaw ? padded : voxels)) {
        log_message("BCF: invalid raw grid size", LogLevel::Error);
        throw IOException("BCF: invalid raw grid size", __FILE__, __LINE__);
      }
      break;
    case kCodecRleUnpadded:
    case kCodecRle: {
      const uint64_t want = header.codec == kCodecRle ? padded : voxels;
      if (want > 0 && rle_decoded_count(bytes, L, want) < want) throw IOException(kCorruptVoxelData, __FILE__, __LINE__);
      break;
    }
    case kCodecPredictiveLegacy:
    case kCodecPredictive:
      // Data that cannot hold the grid's values is refused before the grid
      // is allocated: at once when it has too few bytes for them by their
      // count. A grid that would take far more memory than its data (a
      // record of 2 KB may claim 940 MB) is walked first, which finds a
      // stream that ends early; smaller ones are only decoded, which finds
      // it as well (the walk costs most of a decode).
      if (voxels > 0 && voxels > predictive_max_values(L)) throw IOException(kCorruptVoxelData, __FILE__, __LINE__);
      // The limit is the larger of 16 MiB and 64 times the data: 100 KB of data are walked for a
      // grid above 16 MiB, 1 MiB only for one above 64 MiB.
      if (4 * padded > std::max<uint64_t>(kWalkedGridBytes, 64 * uint64_t(L))) check_predictive(bytes, L, voxels);
      break;
    default:
      throw IOException("Unknown codec", __FILE__, __LINE__);
  }
}

// Works on whatever the last read_record_data() left in buffer_, so it must follow that call with
// the same header. It does not use the stream.
void BinaryContainerFile::decode_record(const GridRecordHeader& header, FieldT<float>& grid) {
  check_record(header);
  const uint32_t L = header.data_length;
  const int nx = header.size[0], ny = header.size[1], nz = header.size[2];
  const uint64_t voxels = uint64_t(nx) * uint64_t(ny) * uint64_t(nz);
  const uint64_t padded = uint64_t(FieldT<float>::stride_for(nx)) * uint64_t(ny) * uint64_t(nz);
  // The grid is resized before decoding, so after an exception it has the new size but not valid
  // values.
  grid.resize(nx, ny, nz);
  const uint8_t* bytes = buffer_.data();
  switch (header.codec) {
    case kCodecRawUnpadded:
      if (voxels > 0) lay_out_rows(bytes, grid);
      break;
    case kCodecRaw:
      // Relies on read_record_data() having found L equal to 4 * padded; a longer L would write
      // past the grid.
      if (L) std::memcpy(grid.data(), bytes, L);
      break;
    case kCodecRleUnpadded: {
      if (voxels == 0) break;
      // These runs know nothing of padding and may cross row ends, so they are decoded into one
      // long row first and then spread over the padded rows.
      FieldT<float> flat(int32_t(voxels), 1, 1);
      if (decompress_rle(bytes, L, flat, voxels) != voxels) throw IOException(kCorruptVoxelData, __FILE__, __LINE__);
      lay_out_rows(flat.data(), grid);
      break;
    }
    case kCodecRle:
      if (padded == 0) break;
      // Here the runs include the padding, so they can be decoded straight into the grid's
      // storage.
      if (decompress_rle(bytes, L, grid, padded) != padded) throw IOException(kCorruptVoxelData, __FILE__, __LINE__);
      break;
    case kCodecPredictiveLegacy:
    case kCodecPredictive:
      if (voxels == 0) break;
      decompress_predictive(bytes, L, grid);
      break;
    default:
      throw IOException("Unknown codec", __FILE__, __LINE__);
  }
}

void BinaryContainerFile::addFloatGrid(const std::string& name, uint32_t codec, const FrameTime& sim_time,
                                       const FrameTime& frame_time, const VectorT<int, 3>& offset,
                                       const double* transform16, const FieldT<float>& grid) {
  if (!is_open_for_writing())
    throw IOException("Failed to add float grid. No file opened for writing", __FILE__, __LINE__);
  if (name.empty()) throw IOException("Invalid grid name", __FILE__, __LINE__);
  const uint64_t count = grid.padded_size();
  // The same limit that record_problem() applies when reading, so no grid is written that would be
  // refused later.
  if (count > kMaxPaddedCount) throw IOException("BCF: grid too large for the file format", __FILE__, __LINE__);
  if (count > 0 && codec == kCodecRaw) {
    // The padded rows as they are stored: each row's voxels, then zeros for
    // its padding, so that the file's bytes depend on the grid's values
    // alone and not on what the padding last held.
    const size_t nx = size_t(grid.nx()), stride = size_t(grid.stride());
    write_record(name, codec, sim_time, frame_time, offset, transform16, grid.dims(), 4 * count, [&] {
      if (stride == nx) {
        write_bytes(grid.data(), 4 * count);
        return;
      }
      // Rows staged a block at a time (about 256 KiB), padding zeroed.
      const size_t rows = size_t(grid.ny()) * size_t(grid.nz());
      // A block is 65536 floats' worth of whole rows: 630 rows at a stride of 104. A stride above
      // 65536 would give zero rows and a loop that never advances, hence the minimum of one.
      const size_t block = std::max<size_t>(1, (size_t(1) << 16) / stride);
      std::vector<float> stage(std::min(block, rows) * stride, 0.0f);
      for (size_t r = 0; r < rows; r += block) {
        const size_t n = std::min(block, rows - r);
        // Only the first nx floats of a staged row are overwritten, so the zeros set at the start
        // stay in the padding through all blocks.
        for (size_t i = 0; i < n; ++i) std::memcpy(stage.data() + i * stride, grid.data() + (r + i) * stride, 4 * nx);
        write_bytes(stage.data(), 4 * n * stride);
      }
    });
    return;
  }
  // For the compressed codecs this points into buffer_, which must not change until the record is
  // written.
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  // An empty grid skips the choice of codec: it is stored with no data bytes under the codec
  // given, even one that is refused for other grids.
  if (count > 0) {
    switch (codec) {
      case kCodecPredictive:
        length = compress_predictive(grid, buffer_);
        data = buffer_.data();
        break;
      case kCodecRle:
        length = compress_rle(grid, buffer_);
        data = buffer_.data();
        break;
      default:
        throw IOException("BCF: codec " + std::to_string(codec) + " cannot be written", __FILE__, __LINE__);
    }
  }
  addFloatGrid(name, codec, sim_time, frame_time, offset, transform16, grid.dims(), data, length);
}

// Takes data that is already encoded and writes it unexamined: the caller answers for codec, size
// and length fitting together.
void BinaryContainerFile::addFloatGrid(const std::string& name, uint32_t codec, const FrameTime& sim_time,
                                       const FrameTime& frame_time, const VectorT<int, 3>& offset,
                                       const double* transform16, const VectorT<int, 3>& size, const uint8_t* data,
                                       uint64_t length) {
  if (!is_open_for_writing())
    throw IOException("Failed to add float grid. No file opened for writing", __FILE__, __LINE__);
  if (name.empty()) throw IOException("Invalid grid name", __FILE__, __LINE__);
  write_record(name, codec, sim_time, frame_time, offset, transform16, size, length,
               [&] { write_bytes(data, size_t(length)); });
}

// The length is written before the data, so body must write exactly that many bytes; otherwise
// readers would look for the next record in the wrong place.
template <class Body>
void BinaryContainerFile::write_record(const std::string& name, uint32_t codec, const FrameTime& sim_time,
                                       const FrameTime& frame_time, const VectorT<int, 3>& offset,
                                       const double* transform16, const VectorT<int, 3>& size, uint64_t length,
                                       const Body& body) {
  // The length field has 32 bits: 1024 x 1024 x 1024 raw floats need 4294967296 bytes, one more
  // than it can hold.
  if (length > std::numeric_limits<uint32_t>::max())
    throw IOException("BCF: grid record of " + std::to_string(length) + " bytes is too long for the file format",
                      __FILE__, __LINE__);
  GridRecordHeader h;
  h.data_length = uint32_t(length);
  h.name = name;
  h.codec = uint8_t(codec);
  h.sim_time = sim_time;
  h.frame_time = frame_time;
  h.offset = offset;
  h.size = size;
  std::memcpy(h.transform, transform16, sizeof h.transform);
  // The frame times are checked before anything of the record is written.
  Rational seconds, duration;
  if (!frame_time_seconds(sim_time, seconds, duration) || !frame_time_seconds(frame_time, seconds, duration))
    throw IOException("BCF: frame time out of range", __FILE__, __LINE__);
  // A failure from here on can leave part of the record in the file; nothing is taken back.
  writing("Failed to write", [&] {
    if (pending_skip_) {
      stream_.seekp(pending_skip_, std::ios_base::cur);
      pending_skip_ = 0;
    }
    write_record_header(h);
    body();
    // The length is repeated behind the data. readFloatGrid(header) counts these 4 bytes in its
    // skip but does not compare them.
    write_bytes(&h.data_length, 4);
  });
}

// If close() throws, the two counters keep their values; create() and open_input() set them to
// zero again in any case.
void BinaryContainerFile::close_and_reset() {
  close();
  pending_skip_ = 0;
  records_read_ = 0;
}

}  // namespace vlx
