#pragma once
// One cached frame: named channels bound to one container file, loaded from
// the file channel by channel on first use.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/io/binary_container_file.h"
#include "Core/io/field_set.h"
#include "Core/io/record_bytes.h"
#include "Core/util/held_folder.h"

namespace vlx {

class SimulationCacheFrame : public FieldSet {
 public:
  struct Channel {
    std::string name;
    VectorT<int, 3> offset{{0, 0, 0}};
    VectorT<int, 3> size{{0, 0, 0}};
    double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    MField field;
    int64_t data_offset = 0;
    GridRecordHeader header;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    // The record's bytes in the frame's codec, made by encode_channels (the
    // field then holds nothing until a reader asks for it).
    std::shared_ptr<const RecordBytes> encoded;

    Channel() = default;
    // Takes name, offset, transform and field when the field holds data;
    // otherwise stays empty.
    Channel(const std::string& name, const VectorT<int, 3>& offset, const double* transform16, const MField& field);
    // A copy shares the field's storage and encoded bytes and gets a lock of its own, a data
    // offset of 0 and a default header; assignment shares the lock.
    Channel(const Channel& other);
    Channel& operator=(const Channel& other) = default;
  };

  // The frame of the file at `path` (written as OutputFile writes a file
  // the user names).
  SimulationCacheFrame(const std::string& path, uint32_t codec);
  // The frame of the file `name` in a folder the program holds: written,
  // renamed and read relative to the folder's descriptor, never through a
  // link (KeptFileWrite, open_kept_file_to_read), whatever the folder's
  // path leads to meanwhile. file_path() names it in the folder's path.
  SimulationCacheFrame(std::shared_ptr<const HeldFolder> folder, const std::string& name, uint32_t codec);
  // The same in the folder at `folder`, opened by its path for each write
  // and read (so the frame follows the folder's name, never a link in the
  // frame's own place).
  SimulationCacheFrame(const std::string& folder, const std::string& name, uint32_t codec);
  // The frame of a file opened once, now, and read only through that open
  // file (its index and every channel) whatever its name leads to
  // meanwhile, so that no two reads of it meet two files: the file at
  // `path`, one the user names (a link there is followed), opened without
  // waiting on a pipe or a device; only a regular file is taken (EINVAL,
  // EISDIR otherwise). Null with the errno in `error`.
  static std::shared_ptr<SimulationCacheFrame> open_once(const std::string& path, uint32_t codec, int& error);
  // The same for the file `name` of a held folder, never through a link
  // (open_kept_file_to_read).
  static std::shared_ptr<SimulationCacheFrame> open_once(std::shared_ptr<const HeldFolder> folder,
                                                         const std::string& name, uint32_t codec, int& error);
  ~SimulationCacheFrame() override;
  SimulationCacheFrame(const SimulationCacheFrame&) = delete;
  SimulationCacheFrame& operator=(const SimulationCacheFrame&) = delete;

  void reset();
  // `transform12` is the voxel-to-world affine map as four columns of three
  // (x, y, z voxel steps, then the translation).
  void add_channel(const MField& field, const std::string& name, const VectorT<int, 3>& offset,
                   const double* transform12);
  // Size of the written file, or 0 when nothing was written (no path, or
  // stopped by a non-zero *abort, which another thread may set). The file
  // appears under its name only once it is complete. A failure raises
  // IOException "Failed to write <file>: <cause>".
  int64_t write(const std::atomic<uint8_t>* abort = nullptr);
  // Detaches the frame from the grids its channels were added from: each
  // channel is encoded in the frame's codec (a raw codec, or a grid too
  // large for it, keeps a copy instead), the channels side by side in
  // parallel loops. Afterwards the frame holds the records' bytes alone;
  // field() decodes a channel on first use and write() stores the bytes as
  // they are. Call it before the added grids change.
  void encode_channels();
  // Indexes the records of the file. A damaged file keeps the index of its
  // intact records: a record whose header was read whole is indexed (when
  // its data is damaged, loading it raises), one without a channel name is
  // left out, and the records after a header the file ends or fails inside
  // are lost. damage() then tells what was found, and the damage is logged.
  bool read_index();
  // Why the last read_index found the file damaged; empty for an intact
  // file (and for a frame that was not read from a file).
  const std::string& damage() const { return damage_; }
  bool has_channel(const std::string& name) const;
  std::vector<std::string> channel_names() const;
  // Bytes the channels' fields and encoded records hold; safe while readers
  // load channels (one being loaded counts its encoded bytes alone).
  uint64_t memory_size() const;

  MField field(const std::string& name) override;
  // Lets go of the grid field() loaded for the channel (a later field()
  // loads it again); a channel whose grid is its only copy (added and not
  // encoded) keeps it.
  void release_field(const std::string& name);
  double voxel_size() override;
  AABBoxT<int, 3> voxel_bounds() override;
  double time() override;
  double frame_duration() override;
  FrameTime frame_time() override;

  const std::string& file_path() const { return path; }
  // The held folder of a frame made in one; null for a frame of a path.
  const std::shared_ptr<const HeldFolder>& held_folder() const { return folder_; }
  uint32_t frame_codec() const { return codec; }
  bool is_stored() const { return stored; }
  bool is_valid() const { return valid; }

  FrameTime sim_time;
  FrameTime scene_frame;
  bool copy_on_add = true;
  FieldMemoryType memory_type{};

 private:
  // The folder of a frame of a folder: the held one, or the one at
  // folder_path_ opened now (null, with the errno in `error`, when it cannot
  // be); null for a frame of a path.
  std::shared_ptr<const HeldFolder> folder_now(int& error) const;
  // Opens the frame's file for reading; false (logged) when it cannot. The
  // reads of a frame opened once share its one open file: each holds the
  // lock reading() answers while it reads.
  bool open_to_read(BinaryContainerFile& file) const;
  std::unique_lock<std::mutex> reading() const;
  // Writes the channels' records into the created file; 0 when stopped.
  int64_t write_records(BinaryContainerFile& file, const std::atomic<uint8_t>* abort);

  std::map<std::string, Channel> channels;
  std::string path;
  std::shared_ptr<const HeldFolder> folder_;
  std::string folder_path_;  // of a frame of a folder reached by its path
  std::string name_;         // in the folder
  // The file of a frame opened once: its descriptor, and the lock of the
  // reads that go through it (they share its offset).
  struct OpenedFile {
    int fd = -1;
    std::mutex reads;
    ~OpenedFile();
  };
  std::shared_ptr<OpenedFile> opened_;
  uint32_t codec;
  bool stored = true;
  bool valid = false;
  std::string damage_;
};

}  // namespace vlx
