#pragma once
// Removal of a folder with everything inside it, from descriptors only.
//
// The folder that holds the removed folder is opened once by its path;
// from there every folder is opened relative to its parent's descriptor
// with O_NOFOLLOW | O_DIRECTORY, and its entries are removed by unlinkat
// from that descriptor. No path is ever resolved again, so whoever can
// write into the folder cannot redirect the removal by swapping a folder
// for a symbolic link while it runs: a link is removed as a link, its
// target is never touched.
//
// The walk keeps a bounded number of folders open (the deepest ones; a
// folder above them is opened again through ".." of the one below, checked
// to be the folder it came down from), so a tree of any depth is removed.
// It stays on the file system of the removed folder, as rm
// --one-file-system does: a folder on which another file system is mounted
// (a bind mount of a folder of the same one included) is left with
// everything on it, and so are the folders that hold it.
#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace vlx {

// The removal's own failures (folder_removal_category), beside errno.
enum FolderRemovalError : int {
  kMountPointLeft = 1,  // a mount point of another file system is left
  kFolderMoved = 2,     // a folder of the tree was moved away during the walk
};
const boost::system::error_category& folder_removal_category();

// Removes the folder at `path` and everything below it; answers the number
// of entries removed, the folder itself included. A missing folder is no
// error (0). `path` must name a folder: a symbolic link there (or a file)
// is refused and left in place. An entry that changes kind while it is
// removed (a folder swapped for a link and back) is tried again a few
// times. On failure `ec` holds the cause; what was removed before it stays
// removed. A mount point met in the tree is left, the rest of the tree
// removed, and the failure (kMountPointLeft) names the first one.
uintmax_t remove_folder_tree(const std::string& path, boost::system::error_code& ec) noexcept;
// The same, throwing boost::filesystem::filesystem_error (with the entry
// that failed) instead.
uintmax_t remove_folder_tree(const std::string& path);

// The levels that the removals of this process have joined into paths so
// far. A removal builds an entry's path only to name it in a failure, so
// that its cost grows with the size of the tree and never with the square
// of its depth, as a path built on every step would make it; tests of that
// cost read the count.
uintmax_t folder_removal_path_levels() noexcept;

}  // namespace vlx
