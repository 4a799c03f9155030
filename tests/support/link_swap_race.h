#pragma once
// A folder removal raced against a link swap (LinkSwapRace), and a folder
// being made raced against a link swapped in (MadeFolderRace).
//
// A folder removal raced against a link swap. An outside folder holds
// files that no removal may touch; a thread keeps exchanging a folder of
// the removed tree (a subfolder, or the removed folder itself) with a
// symbolic link to the outside folder that stands beside it. Each exchange
// is one atomic rename (RENAME_EXCHANGE), so both names always exist, one
// the folder and the other the link, and a removal that checks a name and
// then resolves it again by path can find the link where it saw the
// folder, and empty the outside folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

class LinkSwapRace {
 public:
  static constexpr int kOutsideFiles = 40;

  // Makes `outside` with kOutsideFiles files.
  explicit LinkSwapRace(boost::filesystem::path outside) : outside_(std::move(outside)) {
    boost::filesystem::create_directories(outside_);
    refill();
  }
  ~LinkSwapRace() { stop(); }
  LinkSwapRace(const LinkSwapRace&) = delete;
  LinkSwapRace& operator=(const LinkSwapRace&) = delete;

  // Puts files named like the outside folder's into the folder `folder`
  // (made when missing), and the link `link` to the outside folder beside
  // it.
  void plant(const boost::filesystem::path& folder, const boost::filesystem::path& link) {
    boost::filesystem::create_directories(folder);
    for (int i = 0; i < kOutsideFiles; ++i) std::ofstream((folder / file_name(i)).string()) << "x";
    boost::filesystem::create_directory_symlink(outside_, link);
  }

  // Starts exchanging `folder` and `link` as fast as it can, and returns
  // once the exchanges run (which of the two is the folder is then left to
  // chance).
  void start(const boost::filesystem::path& folder, const boost::filesystem::path& link) {
    stop();
    a_ = folder.string();
    b_ = link.string();
    swaps_ = 0;
    error_ = 0;
    running_ = true;
    thread_ = std::thread([this] {
      while (running_.load(std::memory_order_relaxed)) {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
          ++swaps_;
        } else {
          // Once the removal took one of the names there is nothing to swap.
          if (swaps_.load() == 0) error_ = errno;
          std::this_thread::yield();
        }
      }
    });
    while (swaps_.load() < kSwapsBeforeStart && error_.load() == 0) std::this_thread::yield();
    ASSERT_EQ(error_.load(), 0) << "the file system cannot exchange two names: " << std::strerror(error_.load());
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // The files of the outside folder that are still there.
  int outside_files() const {
    int n = 0;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(outside_, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

 private:
  // The folder's files have the names of the outside folder's, so that a
  // removal that resolves "<folder>/<file>" again after a swap removes an
  // outside file by its name.
  static std::string file_name(int i) { return "frame" + std::to_string(i) + ".bcf"; }
  void refill() {
    for (int i = 0; i < kOutsideFiles; ++i) std::ofstream((outside_ / file_name(i)).string()) << "x";
  }

  boost::filesystem::path outside_;
  std::string a_, b_;
  static constexpr long kSwapsBeforeStart = 64;
  std::atomic<bool> running_{false};
  std::atomic<long> swaps_{0};
  std::atomic<int> error_{0};
  std::thread thread_;
};

// A folder the program is about to make, raced against a link beside its
// name: a thread keeps trying to exchange the two names (RENAME_EXCHANGE),
// which fails while the folder's name is missing and swaps the link in the
// moment the program has made the folder, so that a program that makes a
// folder and then reaches into it again by its path may find the link
// there, and write into what the link leads to.
class MadeFolderRace {
 public:
  MadeFolderRace() = default;
  ~MadeFolderRace() { stop(); }
  MadeFolderRace(const MadeFolderRace&) = delete;
  MadeFolderRace& operator=(const MadeFolderRace&) = delete;

  // Starts trying to exchange `folder` (missing yet) with `link` (which
  // stands) as fast as it can, and returns once the tries run.
  void start(const boost::filesystem::path& folder, const boost::filesystem::path& link) {
    stop();
    a_ = folder.string();
    b_ = link.string();
    swaps_ = 0;
    tries_ = 0;
    error_ = 0;
    running_ = true;
    thread_ = std::thread([this] {
      while (running_.load(std::memory_order_relaxed)) {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps_;
        else if (errno != ENOENT)
          error_ = errno;  // the system cannot exchange names (EINVAL, ENOSYS)
        tries_.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (tries_.load() < kTriesBeforeStart && running_.load()) std::this_thread::yield();
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // The exchanges made since the start.
  long swaps() const { return swaps_.load(); }
  // The errno of an exchange that failed otherwise than for a missing name
  // (0 when none did).
  int error() const { return error_.load(); }

 private:
  static constexpr long kTriesBeforeStart = 16;
  std::string a_, b_;
  std::atomic<bool> running_{false};
  std::atomic<long> swaps_{0};
  std::atomic<long> tries_{0};
  std::atomic<int> error_{0};
  std::thread thread_;
};

}  // namespace test_support
