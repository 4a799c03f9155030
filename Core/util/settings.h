#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <memory>
#include <string>

#include <rapidjson/document.h>

namespace vlx {

// The per-user JSON settings file "solvane.settings" next to the log. Loaded
// on construction, saved on destruction.
class Settings {
 public:
  // The process-wide instance (made, and the file read, on first use).
  static std::shared_ptr<Settings>& instance();

  Settings();
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Writes the document to a temporary file in the same folder and renames
  // it over the old file. Raises std::runtime_error or a filesystem error.
  void save();

  int get_int(const std::string& key, int def) const;
  void set_int(const std::string& key, int value);
  std::string get_string(const std::string& key, const std::string& def) const;
  void set_string(const std::string& key, const std::string& value);
  std::unique_ptr<boost::posix_time::ptime> get_time(const std::string& key) const;
  void set_time(const std::string& key, const boost::posix_time::ptime& time);
  void remove(const std::string& key);

  // Full path of the settings file.
  static std::string file_path();

 private:
  rapidjson::Value* find(const std::string& key);
  const rapidjson::Value* find(const std::string& key) const;

  rapidjson::Document doc_;
  std::string path_;  // taken at load, so that saving at exit needs no toolkit
  // A file that did not parse, or held wrong types, is not overwritten by
  // saving an unchanged document; the next set/remove clears this.
  bool keep_file_ = false;
};

// The user's home folder.
std::string home_dir();

}  // namespace vlx
