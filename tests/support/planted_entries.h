#pragma once
// What whoever may write into a folder can put in the place of a file the
// program keeps there, for tests that the program never writes through it
// nor waits on it: a link to a file outside the folder, a link that leads
// nowhere yet, a pipe, a second name of an outside file, a folder. Each
// planted entry is checked afterwards: the outside file keeps its bytes, the
// name a dangling link leads to is still free. The same entries planted at
// the temporary names the program makes next show that a writer passes them
// for later names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/util/held_folder.h"

namespace test_support {

enum class Planted { kLinkToAnOutsideFile, kDanglingLink, kPipe, kSecondNameOfAnOutsideFile, kFolder };

inline const std::vector<Planted>& every_planted_entry() {
  static const std::vector<Planted> all = {Planted::kLinkToAnOutsideFile, Planted::kDanglingLink, Planted::kPipe,
                                           Planted::kSecondNameOfAnOutsideFile, Planted::kFolder};
  return all;
}

inline const char* planted_name(Planted p) {
  switch (p) {
    case Planted::kLinkToAnOutsideFile: return "a link to an outside file";
    case Planted::kDanglingLink: return "a link that leads nowhere yet";
    case Planted::kPipe: return "a pipe";
    case Planted::kSecondNameOfAnOutsideFile: return "a second name of an outside file";
    case Planted::kFolder: return "a folder";
  }
  return "?";
}

// One entry planted at `path`, with its outside file in `outside_folder`
// (which must exist and lie outside the folder of `path`).
class PlantedEntry {
 public:
  static constexpr const char* kOutsideText = "the outside file's own bytes\n";

  PlantedEntry(Planted kind, const std::string& path, const std::string& outside_folder)
      : kind_(kind), path_(path) {
    static int counter = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    outside_ = outside_folder + "/outside-" + tag + ".txt";
    missing_ = outside_folder + "/made-through-a-link-" + tag;
    std::ofstream(outside_, std::ios::binary) << kOutsideText;
    switch (kind) {
      case Planted::kLinkToAnOutsideFile: ok_ = ::symlink(outside_.c_str(), path.c_str()) == 0; break;
      case Planted::kDanglingLink: ok_ = ::symlink(missing_.c_str(), path.c_str()) == 0; break;
      case Planted::kPipe: ok_ = ::mkfifo(path.c_str(), 0600) == 0; break;
      case Planted::kSecondNameOfAnOutsideFile: ok_ = ::link(outside_.c_str(), path.c_str()) == 0; break;
      case Planted::kFolder: ok_ = ::mkdir(path.c_str(), 0755) == 0; break;
    }
  }

  bool planted() const { return ok_; }
  Planted kind() const { return kind_; }
  bool is_folder() const { return kind_ == Planted::kFolder; }

  // The outside file has its bytes and the name a dangling link leads to is
  // still free: nothing was written through the entry.
  bool outside_untouched() const {
    std::ifstream in(outside_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st;
    return text == kOutsideText && ::lstat(missing_.c_str(), &st) != 0;
  }
  // The entry at the path is a regular file of its own now (the planted one
  // replaced).
  bool replaced_by_a_file_of_its_own() const {
    struct stat st, out;
    return ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           !(::stat(outside_.c_str(), &out) == 0 && out.st_ino == st.st_ino && out.st_dev == st.st_dev);
  }
  // The entry planted is still at the path as it was planted (a link, a
  // pipe, the second name, an empty folder): nothing replaced or removed it.
  bool left_in_place() const {
    struct stat st, out;
    if (::lstat(path_.c_str(), &st) != 0) return false;
    switch (kind_) {
      case Planted::kLinkToAnOutsideFile:
      case Planted::kDanglingLink: return S_ISLNK(st.st_mode);
      case Planted::kPipe: return S_ISFIFO(st.st_mode);
      case Planted::kSecondNameOfAnOutsideFile:
        return ::stat(outside_.c_str(), &out) == 0 && out.st_ino == st.st_ino && out.st_dev == st.st_dev;
      case Planted::kFolder: return folder_left_empty();
    }
    return false;
  }
  // A planted folder is still an empty folder.
  bool folder_left_empty() const {
    DIR* dir = ::opendir(path_.c_str());
    if (!dir) return false;
    int entries = 0;
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
    ::closedir(dir);
    return entries == 0;
  }

 private:
  Planted kind_;
  std::string path_, outside_, missing_;
  bool ok_ = false;
};

// Entries of every kind in turn, planted in `folder` at the next `count`
// temporary names this process makes of `name` ("<name>.<pid>.<n>.tmp",
// temporary_path), from the counter value after one drawn now. The writes
// of a test run one after another, so that the next write tries the first
// of them (or one a little further on, when another write, the log's,
// draws a value first).
class PlantedTemporaries {
 public:
  PlantedTemporaries(const std::string& folder, const std::string& name, int count, const std::string& outside_folder) {
    const std::string drawn = vlx::temporary_path(name);
    const size_t end = drawn.size() - 4, dot = drawn.rfind('.', end - 1);
    const unsigned long first = std::stoul(drawn.substr(dot + 1, end - dot - 1)) + 1;
    const std::vector<Planted>& kinds = every_planted_entry();
    for (int i = 0; i < count; ++i) {
      names_.push_back(name + "." + std::to_string(::getpid()) + "." + std::to_string(first + unsigned(i)) + ".tmp");
      const Planted kind = kinds[size_t(i) % kinds.size()];
      entries_.emplace_back(kind, folder + "/" + names_.back(), outside_folder);
      if (kind == Planted::kPipe && a_pipe_.empty()) a_pipe_ = folder + "/" + names_.back();
    }
  }

  size_t size() const { return entries_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  // The path of a planted pipe (one is among the first five).
  const std::string& a_pipe() const { return a_pipe_; }
  // The name of an entry that could not be planted, "" when all were.
  std::string not_planted() const {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].planted()) return names_[i];
    return std::string();
  }
  // The name of an entry not left as planted, or written through: "" when
  // every one is as it was.
  std::string changed() const {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].left_in_place() || !entries_[i].outside_untouched()) return names_[i];
    return std::string();
  }
  // Whether `text` names one of the planted entries.
  bool named_in(const std::string& text) const {
    for (const std::string& name : names_)
      if (text.find(name) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<PlantedEntry> entries_;
  std::vector<std::string> names_;
  std::string a_pipe_;
};

}  // namespace test_support
