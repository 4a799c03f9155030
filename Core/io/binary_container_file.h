#pragma once
// The BCF container file: a 12-byte header ("korvel bcf", 0, 0x80|version)
// followed by named float-grid records. Versions 6 and 7 are read, 7 is
// written.
#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "Core/io/frame_time.h"
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// Codec byte of a record.
enum VoxelCodec : uint8_t {
  kCodecRawUnpadded = 0,  // raw float32 rows of nx (read only)
  kCodecRleUnpadded = 1,  // run-length of rows of nx (read only)
  kCodecPredictiveLegacy = 2,  // same stream as 5 (read only)
  kCodecRaw = 3,  // raw float32, padded rows
  kCodecRle = 4,  // run-length, padded rows
  kCodecPredictive = 5,
};

// World-to-voxel 4x4 transform, column after column.
using Transform4d = double[16];

// The path in double quotes, with '"' and '&' inside it preceded by '&'.
std::string quote_path(const std::string& path);

struct GridRecordHeader {
  uint32_t data_length = 0;
  std::string name;
  uint8_t codec = 0;
  FrameTime sim_time;
  FrameTime frame_time;
  VectorT<int, 3> offset{{0, 0, 0}};
  VectorT<int, 3> size{{0, 0, 0}};
  double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class BinaryContainerFile {
 public:
  static constexpr uint8_t kVersion = 7;
  // Grids whose padded count reaches 2^31 are outside the format.
  static constexpr uint64_t kMaxPaddedCount = 0x7FFFFFFFull;

  BinaryContainerFile();
  ~BinaryContainerFile();
  BinaryContainerFile(const BinaryContainerFile&) = delete;
  BinaryContainerFile& operator=(const BinaryContainerFile&) = delete;

  // --- stream layer (failures raise the stream's exception) ---
  void close();
  void open_for_writing(const std::string& path);
  void open_for_reading(const std::string& path);
  // The stream on a descriptor the file takes over (and closes); `path`
  // names it in messages.
  void open_for_writing(int fd, const std::string& path);
  void open_for_reading(int fd, const std::string& path);
  bool is_open() const;
  bool is_open_for_reading() const;
  bool is_open_for_writing() const;
  int64_t tell();
  void seek(int64_t position);
  void read_bytes(void* data, size_t count);
  void write_bytes(const void* data, size_t count);
  VectorT<int, 3> read_int3();
  void write_int3(const VectorT<int, 3>& v);
  void read_transform(double* m16);
  void write_transform(const double* m16);
  std::string read_string();
  void write_string(const std::string& s);
  FrameTime read_frame_time();
  // The 32-byte form; false (t unchanged) when it names no representable
  // frame position.
  bool read_frame_time(FrameTime& t);
  void write_frame_time(const FrameTime& t);
  void write_file_header();
  void write_record_header(const GridRecordHeader& header);

  // --- record layer ---
  bool create(const std::string& path);
  bool openInput(const std::string& path);
  // The same on a descriptor the file takes over (a file opened relative to
  // the folder that holds it); `path` names it in messages. openInput
  // closes the descriptor also when it answers false.
  bool create(int fd, const std::string& path);
  bool openInput(int fd, const std::string& path);
  // What the last header read found wrong with a header it read whole.
  struct RecordCheck {
    std::string damage;  // empty for a sound header
    bool named = true;   // the record's channel name is known
    bool timed = true;   // its frame times were read (else left unset)
  };

  // Next record header; false at the end of the file or where the file ends
  // or fails inside a header (damage() then says what was found). A header
  // read whole answers true even when no grid can have its contents (an
  // unknown legacy name, an invalid size or frame time): record_check()
  // tells, and its data is skipped like any other. The position is then the
  // record's data.
  bool readFloatGrid(GridRecordHeader& header);
  const RecordCheck& record_check() const { return record_; }
  // Why the last header read answered false for a file that does not end
  // there; empty at the regular end of the file.
  const std::string& damage() const { return damage_; }
  // Decodes the record at `data_offset` into `grid`: read_record_data, then
  // decode_record.
  void readFloatGrid(int64_t data_offset, const GridRecordHeader& header, FieldT<float>& grid);
  // Reads the record's data into the byte buffer and checks that it can
  // describe the header's grid (lengths, codec, stream structure), so that
  // no grid is allocated for a damaged record.
  void read_record_data(int64_t data_offset, const GridRecordHeader& header);
  // Sizes the grid to the header's size and decodes the buffered data.
  void decode_record(const GridRecordHeader& header, FieldT<float>& grid);
  void addFloatGrid(const std::string& name, uint32_t codec, const FrameTime& sim_time, const FrameTime& frame_time,
                    const VectorT<int, 3>& offset, const double* transform16, const FieldT<float>& grid);
  void addFloatGrid(const std::string& name, uint32_t codec, const FrameTime& sim_time, const FrameTime& frame_time,
                    const VectorT<int, 3>& offset, const double* transform16, const VectorT<int, 3>& size,
                    const uint8_t* data, uint64_t length);
  void close_and_reset();

  // Raises IOException when a header's dimensions, codec or data length
  // cannot describe a valid grid (checked before any grid is allocated).
  static void check_record(const GridRecordHeader& header);
  // The text check_record raises, or null for a header that can describe a
  // grid.
  static const char* record_problem(const GridRecordHeader& header);
  // Name of a version-6 name index, or nullptr outside the table.
  static const char* legacy_name(unsigned index);

  const std::string& file_name() const { return file_name_; }
  uint8_t version() const { return version_; }
  int64_t records_read() const { return records_read_; }

 private:
  void check_header();
  // Runs a write of the stream; its failure becomes an IOException
  // "<action> <file>: <cause>".
  template <class F>
  void writing(const char* action, F&& f);
  // Appends one record whose `length` data bytes body() writes.
  template <class Body>
  void write_record(const std::string& name, uint32_t codec, const FrameTime& sim_time, const FrameTime& frame_time,
                    const VectorT<int, 3>& offset, const double* transform16, const VectorT<int, 3>& size,
                    uint64_t length, const Body& body);

  // Puts the stream on the descriptor (taken over); a negative one raises
  // the stream's failure with errno as the open left it.
  void attach(int fd, std::ios_base::openmode mode);
  // close(), which closes `fd` as well when it raises.
  void close_before(int fd);
  bool open_input(int fd, const std::string& path);

  std::string file_name_;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> file_;
  std::iostream stream_{nullptr};
  std::ios_base::openmode open_mode_;
  int64_t records_read_ = 0;
  int64_t pending_skip_ = 0;
  uint8_t version_ = kVersion;
  int64_t file_size_ = 0;  // of a file open for reading
  std::vector<uint8_t> buffer_;
  std::string damage_;
  RecordCheck record_;
};

}  // namespace vlx
