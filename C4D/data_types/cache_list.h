#pragma once
// The cache-list value of a fluid container (custom data type 1024587): a
// base folder (absolute, relative to the document's folder, or empty), an
// alternate base folder of the same forms and the name of the cache folder
// inside the base folder; its resolution into the cache folder, and the
// host data type class that stores, copies and compares it.
#include <string>

#include "c4d.h"

enum : Int32 { kCacheListTypeId = 1024587, kCacheListGuiId = 1024585, kPrefsId = 1024510 };

// The empty file that marks a cache folder made on demand. It is not the
// resume state's file name, so that a folder never simulated offers no
// continuation.
inline constexpr const char* kCacheMarkerFile = "CacheFolder.marker";

// The default base folder for caches: preference 1000 of the plug-in's
// preferences (the home folder when the preferences have none).
std::string default_base_path();
// The folder of a document (may be null): its saved folder, made absolute
// against the working folder; the default base folder for an unsaved or
// missing document.
std::string document_folder(BaseDocument* doc);
// `text` made absolute against the document's folder (unchanged without a
// document or when absolute; not normalised).
std::string resolve_path(BaseDocument* doc, const std::string& text);
// Creates the first free folder `parent`/`prefix`NNN (n = 1, 2, ..., at
// least three digits) and returns it. The creation itself is the test of
// whether a number is free. Throws the file-system error of anything else
// than an existing entry.
std::string create_numbered_folder(const std::string& parent, const std::string& prefix);
// A path normalised lexically, without asking the file system: no "."
// elements, repeated or trailing separators; a ".." takes away the element
// before it (at the root it is dropped, at the start of a relative path it
// stays). "./caches/" is "caches", "/a/b/../c" "/a/c", "a/.." ".", and an
// empty text stays empty.
std::string normal_path(const std::string& text);
// A path between double quotes, '"' and '&' inside it escaped with '&'.
std::string quoted_path(const std::string& path);
// True for a name that is one element directly below a folder: not empty,
// not "." or "..", without separators.
bool is_plain_folder_name(const std::string& name);
// True for a cache name that names a folder inside the base folder: a
// relative path whose normalised form is neither the base itself nor
// leaves it ("sub/Cache 001" and "a/../b" do, "..", "a/.." and "../x" do
// not).
bool is_name_below_base(const std::string& name);

class CacheList : public CustomDataType {
 public:
  CustomDataType* Clone() const override { return new CacheList(*this); }

  // The cache folder of the value, empty when there is none. `create`
  // allows creating folders and filling empty fields; `use_alternate_base`
  // takes alternateBasePath as the base field. Never throws.
  std::string getCacheDir(BaseDocument* doc, bool create, bool use_alternate_base);
  // Stores a chosen cache folder (UTF-8): an absolute folder sets the name
  // and, when it lies elsewhere, the base; an empty text clears the name; a
  // relative text names a folder inside the base (one that leaves the base
  // is refused and logged, and the old name stays).
  void setCacheDir(BaseDocument* doc, const std::string& text);
  // A new base folder; the chosen name goes when the base changes.
  void setBasePath(const std::string& text);

  bool operator==(const CacheList& o) const {
    return basePath == o.basePath && alternateBasePath == o.alternateBasePath && cacheName == o.cacheName;
  }

  std::string basePath;
  std::string alternateBasePath;
  std::string cacheName;
};

// The folder of a value as it stands: its base folder joined with its cache
// name, normalised; empty when both are empty.
std::string cache_list_folder(const CacheList& value);

// Element-wise path comparison (repeated separators do not count): <0, 0, >0.
int compare_paths(const std::string& a, const std::string& b);

class CacheListDataType : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return kCacheListTypeId; }
  CustomDataType* AllocData() override { return new CacheList; }
  void FreeData(CustomDataType* data) override { delete data; }
  Bool CopyData(const CustomDataType* src, CustomDataType* dest, AliasTrans* aliastrans) override;
  Int32 Compare(const CustomDataType* d1, const CustomDataType* d2) override;
  // Base, name, alternate base; false when the stream refuses a write.
  Bool WriteData(const CustomDataType* d, HyperFile* hf) override;
  Bool ReadData(CustomDataType* d, HyperFile* hf, Int32 level) override;
  const char* GetResourceSym() override { return "VLX_CACHE_LIST"; }
  void GetDefaultProperties(BaseContainer& data) override;
};
