// The cache-list value, its resolution into a cache folder and its data
// type (the widget and the registration: cache_list_widget.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "Core/util/derived_folder.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/settings.h"

namespace fs = boost::filesystem;

namespace {

fs::path normalised(const std::string& text) { return fs::path(normal_path(text)); }

void refuse_name(const std::string& name) {
  vlx::log_message("Refused cache name " + quoted_path(name) + ": not a folder inside the base folder", vlx::LogLevel::Error);
}

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

[[noreturn]] void refuse_folder(const std::string& what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), boost::system::error_code(error, boost::system::system_category()));
}

// Makes the cache folder `name` (normalised, inside the base) below the
// base folder and its marker. The base, a folder the user names, is opened
// once by its path; from there each element of the name is made (when
// missing) and opened relative to the level above, never through a link
// and never into a file, and the marker is created in the cache folder as
// a new file (an entry already there is left as it is), so that a link
// planted or swapped in under any of the names leads nothing outside the
// base. A refusal raises the file-system error of its cause, naming the
// entry refused.
void make_cache_folder(const std::string& base, const std::string& name) {
  Descriptor level(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (level.fd < 0) {
    const int error = errno;
    refuse_folder("Failed to open the base folder", base, error);
  }
  fs::path reached(base);
  for (const fs::path& element : fs::path(name)) {
    reached /= element;
    int error = 0;
    const int next = vlx::open_derived_folder(level.fd, element.string(), error);
    // A link is no folder of its own (the system's text for ELOOP would
    // speak of link loops).
    if (next < 0)
      refuse_folder("Refused the cache folder: " + vlx::derived_folder_problem(error), reached.string(),
                    error == ELOOP ? ENOTDIR : error);
    ::close(level.fd);
    level.fd = next;
  }
  const int marker = ::openat(level.fd, kCacheMarkerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (marker >= 0) ::close(marker);
}

}  // namespace

std::string normal_path(const std::string& text) {
  if (text.empty()) return text;
  const bool absolute = text[0] == '/';
  std::vector<std::string> elements;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('/', at), text.size());
    const std::string e = text.substr(at, end - at);
    at = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (absolute) continue;  // the root is its own parent
    }
    elements.push_back(e);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < elements.size(); ++k) out += (k ? "/" : "") + elements[k];
  return out.empty() ? "." : out;
}

std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

bool is_plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string cache_list_folder(const CacheList& value) {
  if (value.basePath.empty() && value.cacheName.empty()) return std::string();
  return normal_path((fs::path(value.basePath) / value.cacheName).string());
}

bool is_name_below_base(const std::string& name) {
  if (name.empty() || fs::path(name).is_absolute()) return false;
  const fs::path p = normalised(name);
  return !p.empty() && p != "." && *p.begin() != "..";
}

int compare_paths(const std::string& a, const std::string& b) {
  const int c = fs::path(a).compare(fs::path(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string default_base_path() {
  BaseContainer* world = GetWorldContainerInstance();
  BaseContainer* prefs = world ? world->GetContainerInstance(kPrefsId) : nullptr;
  const std::string home = vlx::home_dir();
  if (prefs) return prefs->GetFilename(1000, Filename(String::FromUtf8(home))).GetUtf8();
  vlx::log_message("Failed to get VLX prefs container", vlx::LogLevel::Error);
  return home;
}

std::string document_folder(BaseDocument* doc) {
  const std::string path = doc ? doc->GetDocumentPath().GetUtf8() : std::string();
  if (path.empty()) return default_base_path();
  const fs::path p(path);
  return p.is_absolute() ? path : (fs::current_path() / p).string();
}

std::string resolve_path(BaseDocument* doc, const std::string& text) {
  if (!doc || fs::path(text).is_absolute()) return text;
  const fs::path folder(document_folder(doc));
  return text.empty() ? folder.string() : (folder / text).string();
}

std::string create_numbered_folder(const std::string& parent_text, const std::string& prefix) {
  // Normalised first, so that a ".." never leaves the folder before it on
  // disk.
  const fs::path parent = normalised(parent_text);
  fs::create_directories(parent);
  for (int n = 1; n > 0; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", n);
    const fs::path candidate = parent / (prefix + number);
    boost::system::error_code ec;
    // The creation decides: a folder made by someone else in the meantime
    // is never taken over, and neither is whatever else stands there: the
    // creation never follows a link at the name (one to a folder or one
    // that leads nowhere takes no number), so nothing it makes lies
    // outside the parent.
    if (fs::create_directory(candidate, ec)) return candidate.string();
    if (ec && ec != boost::system::errc::file_exists)
      throw fs::filesystem_error("Failed to create folder", candidate, ec);
  }
  throw fs::filesystem_error("No free folder number", parent,
                             boost::system::errc::make_error_code(boost::system::errc::file_exists));
}

std::string CacheList::getCacheDir(BaseDocument* doc, bool create, bool use_alternate_base) {
  std::string result;
  std::string& base_field = use_alternate_base ? alternateBasePath : basePath;
  try {
    if (base_field.empty()) {
      if (!create) return result;
      base_field = create_numbered_folder(default_base_path(), "Solvane Caches ");
      vlx::log_message("Created base path " + quoted_path(base_field), vlx::LogLevel::Detail);
    }
    // A ".." of the base is resolved lexically before the base is looked
    // for or made, so that only the folder it names is created.
    const fs::path base = normalised(resolve_path(doc, base_field));
    if (!fs::exists(base)) {
      if (!create) return result;
      fs::create_directories(base);
      vlx::log_message("Created base path " + quoted_path(base.string()), vlx::LogLevel::Detail);
    }
    if (cacheName.empty()) {
      if (!create) return result;
      cacheName = fs::path(create_numbered_folder(base.string(), "Cache ")).filename().string();
    }
    if (!is_name_below_base(cacheName)) {
      refuse_name(cacheName);
      return result;
    }
    result = normalised((base / cacheName).string()).string();
    if (create && !fs::exists(result)) {
      make_cache_folder(base.string(), normal_path(cacheName));
      vlx::log_message("Created cache path " + quoted_path(result), vlx::LogLevel::Detail);
    }
  } catch (const fs::filesystem_error& e) {
    vlx::log_message(std::string("Exception during CacheList::getCacheDir ") + e.what(), vlx::LogLevel::Error);
  } catch (const vlx::Exception& e) {
    vlx::log_message(std::string("Exception during CacheList::getCacheDir ") + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message("Unknown exception during CacheList::getCacheDir", vlx::LogLevel::Error);
  }
  return result;
}

void CacheList::setCacheDir(BaseDocument* doc, const std::string& text) {
  if (text.empty()) {
    cacheName.clear();
    return;
  }
  if (fs::path(text).is_relative()) {
    if (!is_name_below_base(text)) return refuse_name(text);
    cacheName = text;
    return;
  }
  const fs::path folder = normalised(text);
  const std::string name = folder.filename().string();
  if (!is_plain_folder_name(name)) return refuse_name(text);
  const fs::path parent = folder.parent_path();
  // A base stored relative to the document stays so while it still names
  // the folder's parent.
  if (compare_paths(normalised(resolve_path(doc, basePath)).string(), parent.string()) != 0) basePath = parent.string();
  cacheName = name;
}

void CacheList::setBasePath(const std::string& text) {
  if (compare_paths(normalised(basePath).string(), normalised(text).string()) != 0) cacheName.clear();
  basePath = text;
}

Bool CacheListDataType::CopyData(const CustomDataType* src, CustomDataType* dest, AliasTrans*) {
  const auto* s = static_cast<const CacheList*>(src);
  auto* d = static_cast<CacheList*>(dest);
  if (!s || !d) return false;
  d->basePath = s->basePath;
  d->alternateBasePath = s->alternateBasePath;
  d->cacheName = s->cacheName;
  return true;
}

Int32 CacheListDataType::Compare(const CustomDataType* d1, const CustomDataType* d2) {
  const auto* a = static_cast<const CacheList*>(d1);
  const auto* b = static_cast<const CacheList*>(d2);
  if (int c = compare_paths(a->basePath, b->basePath)) return c;
  if (int c = compare_paths(a->alternateBasePath, b->alternateBasePath)) return c;
  return compare_paths(a->cacheName, b->cacheName);
}

Bool CacheListDataType::WriteData(const CustomDataType* d, HyperFile* hf) {
  const auto* v = static_cast<const CacheList*>(d);
  return hf->WriteString(String::FromUtf8(v->basePath)) && hf->WriteString(String::FromUtf8(v->cacheName)) &&
         hf->WriteString(String::FromUtf8(v->alternateBasePath));
}

Bool CacheListDataType::ReadData(CustomDataType* d, HyperFile* hf, Int32 level) {
  auto* v = static_cast<CacheList*>(d);
  String text;
  if (!hf->ReadString(&text)) return false;
  v->setBasePath(text.GetUtf8());
  if (!hf->ReadString(&text)) return false;
  v->cacheName = text.GetUtf8();
  if (level <= 0) return true;
  if (!hf->ReadString(&text)) return false;
  v->alternateBasePath = text.GetUtf8();
  return true;
}

void CacheListDataType::GetDefaultProperties(BaseContainer& data) {
  data.SetInt32(DESC_CUSTOMGUI, kCacheListGuiId);
  data.SetInt32(DESC_ANIMATE, 0);
}
