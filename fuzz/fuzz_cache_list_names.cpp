// The cache-list value on arbitrary names, as a scene file, the widget's
// fields, its list and the folder chooser hand them over: the stored form
// read, the resolution into a cache folder against a document's folder and
// without one (never creating anything), the forms shown and logged, the
// changes by a typed base, a chosen folder and a picked row, and the value
// written and read back.
//
// The input is up to six texts separated by zero bytes: base folder, cache
// name, alternate base folder, the document's folder, a typed base folder
// and a chosen folder.
#include <cstdint>
#include <string>
#include <vector>

#include "C4D/data_types/cache_list.h"
#include "fuzz_support.h"

namespace {

BaseDocument* document() {
  static BaseDocument* doc = BaseDocument::Alloc();
  return doc;
}

// What the value's operations make of it in a document (or none).
void use(CacheList v, BaseDocument* doc, const std::vector<std::string>& t) {
  v.getCacheDir(doc, false, false);
  v.getCacheDir(doc, false, true);
  quoted_path(resolve_path(doc, v.basePath));
  quoted_path(cache_list_folder(v));
  is_plain_folder_name(v.cacheName);
  v.setBasePath(t[4]);
  v.setCacheDir(doc, t[5]);
  v.setCacheDir(doc, t[1]);
  v.getCacheDir(doc, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  // Default base folder: a folder that does not exist (nothing is made).
  BaseContainer* world = GetWorldContainerInstance();
  world->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  world->GetContainerInstance(kPrefsId)->SetFilename(1000, Filename("/nonexistent/solvane-fuzz"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> t(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (t.size() == 6) break;
      t.emplace_back();
    } else {
      t.back() += char(data[i]);
    }
  }
  t.resize(6);

  CacheListDataType type;
  CacheList value;
  HyperFile stored({HyperFile::Value(t[0]), HyperFile::Value(t[1]), HyperFile::Value(t[2])});
  type.ReadData(&value, &stored, 1);
  document()->SetDocumentPath(Filename(t[3].c_str()));
  use(value, document(), t);
  use(value, nullptr, t);

  HyperFile written;
  type.WriteData(&value, &written);
  HyperFile reread(written.values());
  CacheList back;
  type.ReadData(&back, &reread, 1);
  type.Compare(&value, &back);
  return 0;
}
