#pragma once
// Stand-in of other vendors' host libraries: a library table as such a
// library installs it, the C4DLibrary header followed by function pointers
// at fixed byte offsets. Tests build one, set its entries and install it
// under the library's id; callers find it with CheckLib.
#include <cstddef>
#include <cstring>
#include <vector>

#include "c4d_general.h"

namespace host_stub {

class LibraryTable {
 public:
  // A table of `bytes` bytes (at least the header), every entry null.
  explicit LibraryTable(size_t bytes)
      : storage_((std::max(bytes, sizeof(C4DLibrary)) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)),
        bytes_(std::max(bytes, sizeof(C4DLibrary))) {
    new (storage_.data()) C4DLibrary;
  }
  LibraryTable(const LibraryTable&) = delete;
  LibraryTable& operator=(const LibraryTable&) = delete;

  C4DLibrary* table() { return reinterpret_cast<C4DLibrary*>(storage_.data()); }
  Int32 size() const { return Int32(bytes_); }

  // Writes the function's address at the byte offset (null clears it).
  template <class F>
  void set(size_t offset, F* fn) {
    if (offset < sizeof(C4DLibrary) || offset + sizeof fn > bytes_) return;
    std::memcpy(reinterpret_cast<char*>(storage_.data()) + offset, &fn, sizeof fn);
  }

  // Installs the table under the id for as long as the host runs (until
  // host_stub::reset); the table must outlive that.
  Bool install(Int32 id, Int32 version = 1) { return InstallLibrary(id, table(), version, size()); }

 private:
  std::vector<std::max_align_t> storage_;
  size_t bytes_;
};

}  // namespace host_stub
