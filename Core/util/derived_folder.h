#pragma once
// A folder the program derives from one a user names (the up-resolution's
// "<source>_upres" beside its source, the folders of a cache name below its
// base folder): made inside its parent relative to the parent's
// descriptor and opened without following a link, so that whoever may
// write the parent (a shared project folder) cannot lead the program into
// another folder, or a write through a link, by planting a link or a file
// under the derived name or swapping one in while the folder is made.
#include <string>

namespace vlx {

// Makes the folder `name` (one element: not empty, not "." or "..", no
// separator) inside the folder open as `parent` when nothing stands at the
// name (a folder already there is no error), and opens it as a folder of
// its own: never through a link, never an entry that is no folder. The
// descriptor (the caller's to close), or -1 with the errno in `error`:
// ELOOP when a link stands at the name (also one that leads to a folder or
// nowhere), ENOTDIR when a file, pipe, device or anything else that is no
// folder does, EINVAL for a name that is no single element, else the
// system's (EACCES, ENOENT, ...). `created`, when given, tells whether this
// call made the folder.
int open_derived_folder(int parent, const std::string& name, int& error, bool* created = nullptr);

// The same inside the folder at the path `parent` ("" is the working
// folder), which is opened once by its path: a link there is followed, the
// parent being a folder the user names.
int open_derived_folder(const std::string& parent, const std::string& name, int& error, bool* created = nullptr);

// The cause of a refusal of open_derived_folder, for messages: "it is a
// link, not a folder" (ELOOP), "it is not a folder" (ENOTDIR), else the
// system's text for the errno.
std::string derived_folder_problem(int error);

}  // namespace vlx
