#pragma once
// How frame files reach the disk: written under a temporary name beside the
// frame, synced, renamed into place and the folder synced, so that neither a
// crash nor a power cut leaves a partial or empty file under a frame's name.
// Temporary files of writers that died are removed when a cache folder is
// opened or scanned.
#include <string>

namespace vlx {

// "<path>.<pid>.<n>.tmp": unique per process and write.
std::string temporary_path(const std::string& path);

// Forces the file's data, or the folder's entries, to the disk. A failure
// raises IOException "Failed to write <path>: <cause>". A synced file's
// pages then leave the page cache: the frame cache holds a frame's bytes
// itself, and frames written one after another would otherwise keep
// taking memory the system never had in use.
void sync_file(const std::string& path);
void sync_folder(const std::string& folder);
// The folder that holds `path` ("." for a bare file name).
std::string folder_of(const std::string& path);

// True for a file name of the form "<name>.bcf.<pid>.<n>.tmp" whose process
// no longer runs (never for a file of this process or of one that runs).
bool is_stale_temporary(const std::string& file_name);
// Removes the file at `path` when its name is a stale temporary one;
// answers whether it did. Never raises.
bool remove_if_stale_temporary(const std::string& path);
// Removes every stale temporary file directly inside `folder`. Never raises.
void remove_stale_temporaries(const std::string& folder);

}  // namespace vlx
