#include "Core/util/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include "Core/util/logger.h"

namespace vlx {

std::string Settings::file_path() {
  return (boost::filesystem::path(app_data_dir()) / "solvane.settings").string();
}

namespace {

// Deeper documents are refused: writing one back (the writer recurses per
// level) could overflow the stack.
constexpr size_t kMaxDepth = 1000;

// Nesting depth of a value (a scalar is 0), found without recursion.
size_t nesting_depth(const rapidjson::Value& root) {
  size_t deepest = 0;
  std::vector<std::pair<const rapidjson::Value*, size_t>> open{{&root, 0}};
  while (!open.empty()) {
    const auto [v, depth] = open.back();
    open.pop_back();
    deepest = std::max(deepest, depth);
    if (v->IsObject()) {
      for (const auto& m : v->GetObject()) open.emplace_back(&m.value, depth + 1);
      if (v->MemberCount() == 0) deepest = std::max(deepest, depth + 1);
    } else if (v->IsArray()) {
      for (const auto& e : v->GetArray()) open.emplace_back(&e, depth + 1);
      if (v->Empty()) deepest = std::max(deepest, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

std::shared_ptr<Settings>& Settings::instance() {
  static std::shared_ptr<Settings> s;
  if (!s) s = std::make_shared<Settings>();
  return s;
}

Settings::Settings() {
  doc_.SetObject();
  std::string path;
  try {
    path = file_path();
  } catch (...) {
    return;
  }
  path_ = path;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;  // typically: no file yet
  char buffer[65536];
  rapidjson::FileReadStream in(f, buffer, sizeof buffer);
  // Skips a leading UTF-8 byte-order mark.
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::FileReadStream> text(in);
  rapidjson::Document doc;
  // The iterative parser keeps its state on the heap, so no nesting depth
  // can overflow the stack.
  doc.ParseStream<rapidjson::kParseIterativeFlag, rapidjson::UTF8<>>(text);
  std::fclose(f);
  if (doc.HasParseError()) {
    log_message("Parse error in " + path + ": " + rapidjson::GetParseError_En(doc.GetParseError()), LogLevel::Error);
    keep_file_ = true;
  } else if (nesting_depth(doc) > kMaxDepth) {
    log_message("Parse error in " + path + ": The document is nested deeper than " + std::to_string(kMaxDepth) +
                    " levels.",
                LogLevel::Error);
    keep_file_ = true;
  } else if (!doc.IsObject()) {
    log_message("Parse error in " + path + ": The document root is not an object.", LogLevel::Error);
    keep_file_ = true;
  } else {
    doc_.Swap(doc);
  }
}

Settings::~Settings() {
  // A file that could not be read stays as it is until a value is changed
  // or save() is called.
  if (keep_file_) return;
  try {
    save();
  } catch (const std::exception& e) {
    log_message(std::string("Exception during Settings::save(): ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception during Settings::save()", LogLevel::Error);
  }
}

void Settings::save() {
  const boost::filesystem::path path(path_.empty() ? file_path() : path_);
  if (!boost::filesystem::is_regular_file(path)) boost::filesystem::create_directories(path.parent_path());
  const std::string failed = "Failed to write settintgs to " + path.string();

  // Written to a temporary file beside the old one and renamed over it, so
  // that a failed write or a crash never leaves a truncated file.
  std::string tmp = path.string() + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) throw std::runtime_error(failed);
  std::FILE* f = fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::runtime_error(failed);
  }
  bool ok;
  {
    char buffer[65536];
    rapidjson::FileWriteStream out(f, buffer, sizeof buffer);
    rapidjson::Writer<rapidjson::FileWriteStream> writer(out);
    ok = doc_.Accept(writer);
    out.Flush();
  }
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error(failed);
  }
  keep_file_ = false;
}

rapidjson::Value* Settings::find(const std::string& key) {
  return const_cast<rapidjson::Value*>(static_cast<const Settings*>(this)->find(key));
}

const rapidjson::Value* Settings::find(const std::string& key) const {
  auto it = doc_.FindMember(rapidjson::StringRef(key.data(), key.size()));
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

int Settings::get_int(const std::string& key, int def) const {
  const rapidjson::Value* v = find(key);
  return v && v->IsInt() ? v->GetInt() : def;
}

void Settings::set_int(const std::string& key, int value) {
  keep_file_ = false;
  if (rapidjson::Value* v = find(key)) {
    v->SetInt(value);
    return;
  }
  auto& a = doc_.GetAllocator();
  doc_.AddMember(rapidjson::Value(key.data(), rapidjson::SizeType(key.size()), a), rapidjson::Value(value), a);
}

std::string Settings::get_string(const std::string& key, const std::string& def) const {
  const rapidjson::Value* v = find(key);
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : def;
}

void Settings::set_string(const std::string& key, const std::string& value) {
  keep_file_ = false;
  auto& a = doc_.GetAllocator();
  rapidjson::Value text(value.data(), rapidjson::SizeType(value.size()), a);
  if (rapidjson::Value* v = find(key)) {
    *v = text;
    return;
  }
  doc_.AddMember(rapidjson::Value(key.data(), rapidjson::SizeType(key.size()), a), text, a);
}

std::unique_ptr<boost::posix_time::ptime> Settings::get_time(const std::string& key) const {
  const rapidjson::Value* v = find(key);
  if (!v || !v->IsString()) return nullptr;
  const std::string text(v->GetString(), v->GetStringLength());
  // Only digits and the form's separators reach the parser: on other
  // characters the number conversion inside Boost 1.74's parser overflows
  // (undefined behaviour), and such texts are no times anyway.
  if (text.find_first_not_of("0123456789-:.T") != std::string::npos) return nullptr;
  try {
    const boost::posix_time::ptime t = boost::posix_time::from_iso_extended_string(text);
    if (t.is_special()) return nullptr;
    return std::make_unique<boost::posix_time::ptime>(t);
  } catch (...) {
    return nullptr;
  }
}

void Settings::set_time(const std::string& key, const boost::posix_time::ptime& time) {
  set_string(key, boost::posix_time::to_iso_extended_string(time));
}

void Settings::remove(const std::string& key) {
  keep_file_ = false;
  const rapidjson::Value name(rapidjson::StringRef(key.data(), rapidjson::SizeType(key.size())));
  doc_.RemoveMember(name);  // the last member moves into its place
}

std::string home_dir() {
  // $HOME when it is set; else the account of $USER or $LOGNAME, else that
  // of the process's user; "/" when all of them give nothing.
  std::string home;
  if (const char* h = std::getenv("HOME")) {
    home = h;
  } else {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    const char* user = std::getenv("USER");
    if (!user) user = std::getenv("LOGNAME");
    if (user) getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (!found) getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (found && found->pw_dir) home = found->pw_dir;
  }
  return home.empty() ? std::string("/") : home;
}

}  // namespace vlx
