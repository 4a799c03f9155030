// The host-side data types: the cache folder rules of a cache-list value on
// a temporary folder, its stored form, the curve value's stored form and
// arithmetic, the preferences page and the cache frame for a time.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_time.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/windows/pref_dialog.h"
#include "Core/util/settings.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/log_lines.h"

namespace fs = boost::filesystem;

namespace {

using test_support::LogMark;

// The order here is base, alternate, name. The stored form has the name before the alternate,
// which matters when a literal is compared with a stream further down.
CacheList value(const char* base, const char* alt, const char* name) {
  CacheList v;
  v.basePath = base;
  v.alternateBasePath = alt;
  v.cacheName = name;
  return v;
}

// Works on a folder tree of its own: root/data is the default base of the preferences and
// root/p/scenes the folder of the saved document, so the two possible anchors of a relative base
// can be told apart in a result.
struct CacheFolderTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    root = fs::temp_directory_path() / fs::unique_path("solvane-caches-%%%%%%");
    fs::create_directories(root / "data");
    fs::create_directories(root / "p" / "scenes");
    S4DPrefsDialog::get_prefs()->SetFilename(kPrefCacheBase, Filename((root / "data").string().c_str()));
    doc = GetActiveDocument();
    doc->SetDocumentPath(Filename((root / "p" / "scenes").string().c_str()));
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const std::string& rel) const { return (root / rel).string(); }
  // Every entry below the root, relative, sorted.
  std::vector<std::string> tree() const {
    // A link is listed as an entry of its own and not entered, so anything made through it shows
    // up under the folder it leads to.
    std::vector<std::string> out;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
      out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root;
  BaseDocument* doc = nullptr;
};

TEST_F(CacheFolderTest, ResolutionRules) {
  // One row describes a complete call: the tree before it, the value going in, the returned path,
  // the value afterwards, the entries added to the tree and the lines logged. Folders are written
  // without the root, which is known only at run time.
  struct Case {
    const char* name;
    std::function<void(CacheFolderTest&)> prepare;
    CacheList value;
    bool create;
    bool unsaved_document;
    std::string result;  // relative to the root; "" for none
    // getCacheDir writes back what it chooses. With an empty value and creation asked for, the
    // base and the number it took are found in the value afterwards, and otherwise the value stays
    // as written.
    CacheList after;     // with "@" for the root
    std::vector<std::string> created;
    std::vector<std::string> log;  // lines expected, "@" for the root
  };
  auto none = [](CacheFolderTest&) {};
  const std::vector<Case> cases = {
      {"empty value without create", none, CacheList(), false, false, "", CacheList(), {}, {}},
      {"empty value with create",
       none,
       CacheList(),
       true,
       false,
       "data/Solvane Caches 001/Cache 001",
       value("@/data/Solvane Caches 001", "", "Cache 001"),
       {"data/Solvane Caches 001", "data/Solvane Caches 001/Cache 001"},
       {"Created base path \"@/data/Solvane Caches 001\""}},
      {"next free number",
       [](CacheFolderTest& t) {
         fs::create_directories(t.root / "base" / "Cache 001");
         fs::create_directories(t.root / "base" / "Cache 002");
         // The search goes up from 001 and takes the first free number, so it fills the gap at 003
         // and never gets as far as this file at 004.
         std::ofstream((t.root / "base" / "Cache 004").string()).put('x');
       },
       value("@/base", "", ""),
       true,
       false,
       "base/Cache 003",
       value("@/base", "", "Cache 003"),
       {"base/Cache 003"},
       {}},
      {"a file takes no number",
       [](CacheFolderTest& t) {
         fs::create_directories(t.root / "base");
         // The name is occupied whatever kind of entry holds it, so 001 is skipped and 002 is
         // made.
         std::ofstream((t.root / "base" / "Cache 001").string()).put('x');
       },
       value("@/base", "", ""),
       true,
       false,
       "base/Cache 002",
       value("@/base", "", "Cache 002"),
       {"base/Cache 002"},
       {}},
      {"relative base against the saved document",
       [](CacheFolderTest& t) { fs::create_directories(t.root / "p/scenes/caches/Cache 001"); },
       value("caches", "", "Cache 001"),
       false,
       false,
       "p/scenes/caches/Cache 001",
       value("caches", "", "Cache 001"),
       {},
       {}},
      {"relative base of an unsaved document against the default base",
       [](CacheFolderTest& t) { fs::create_directories(t.root / "data/caches/Cache 001"); },
       value("caches", "", "Cache 001"),
       false,
       true,
       "data/caches/Cache 001",
       value("caches", "", "Cache 001"),
       {},
       {}},
      {"missing base without create",
       none,
       value("@/nowhere", "", "Cache 001"),
       false,
       false,
       "",
       value("@/nowhere", "", "Cache 001"),
       {},
       {}},
      {"missing name without create is returned all the same",
       [](CacheFolderTest& t) { fs::create_directories(t.root / "base"); },
       value("@/base", "", "Cache 009"),
       false,
       false,
       "base/Cache 009",
       value("@/base", "", "Cache 009"),
       {},
       {}},
      {"missing cache folder with create gets the marker, not a resume state",
       none,
       value("@/base", "", "Cache 009"),
       true,
       false,
       "base/Cache 009",
       value("@/base", "", "Cache 009"),
       {"base", "base/Cache 009", std::string("base/Cache 009/") + kCacheMarkerFile},
       {"Created base path \"@/base\"", "Created cache path \"@/base/Cache 009\""}},
      {"alternate base",
       [](CacheFolderTest& t) { fs::create_directories(t.root / "alt/Cache 001"); },
       value("", "@/alt", "Cache 001"),
       false,
       false,
       "alt/Cache 001",
       value("", "@/alt", "Cache 001"),
       {},
       {}},
      // A ".." is resolved lexically before anything is made: only the
      // folders it names are created, never the one it steps out of.
      {"a .. in a relative base",
       none,
       value("x/../caches", "", "Cache 001"),
       true,
       false,
       "p/scenes/caches/Cache 001",
       value("x/../caches", "", "Cache 001"),
       {"p/scenes/caches", "p/scenes/caches/Cache 001", std::string("p/scenes/caches/Cache 001/") + kCacheMarkerFile},
       {"Created base path \"@/p/scenes/caches\"", "Created cache path \"@/p/scenes/caches/Cache 001\""}},
      {"a .. in an absolute base with a new cache",
       none,
       value("@/gone/../base", "", ""),
       true,
       false,
       "base/Cache 001",
       value("@/gone/../base", "", "Cache 001"),
       {"base", "base/Cache 001"},
       {"Created base path \"@/base\""}},
      {"a .. in the default base folder",
       [](CacheFolderTest& t) {
         // "gone" does not exist. Since the ".." is resolved on the text, the path becomes
         // root/data before anything is made, and "gone" must not appear among the created
         // folders.
         S4DPrefsDialog::get_prefs()->SetFilename(kPrefCacheBase, Filename((t.root / "gone/../data").string().c_str()));
       },
       CacheList(),
       true,
       false,
       "data/Solvane Caches 001/Cache 001",
       value("@/data/Solvane Caches 001", "", "Cache 001"),
       {"data/Solvane Caches 001", "data/Solvane Caches 001/Cache 001"},
       {"Created base path \"@/data/Solvane Caches 001\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rebuilt for each case, as the comparison at the end covers all of it. The
    // preference is set again as well, because one of the cases changes it.
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "p" / "scenes");
    S4DPrefsDialog::get_prefs()->SetFilename(kPrefCacheBase, Filename((root / "data").string().c_str()));
    c.prepare(*this);
    // Taken after the preparation, so that the case's own folders are not counted as made by the
    // call.
    const std::vector<std::string> before = tree();
    auto rooted = [&](std::string s) {
      // In a value the marker stands only at the front of an absolute path. Relative and empty
      // paths pass through unchanged.
      if (!s.empty() && s[0] == '@') s = root.string() + s.substr(1);
      return s;
    };
    CacheList v;
    v.basePath = rooted(c.value.basePath);
    v.alternateBasePath = rooted(c.value.alternateBasePath);
    v.cacheName = c.value.cacheName;
    // An empty document path is what an unsaved document looks like. A relative base then hangs
    // from the default base and not from the scenes folder.
    doc->SetDocumentPath(c.unsaved_document ? Filename() : Filename((root / "p" / "scenes").string().c_str()));
    LogMark mark;
    // The alternate base is asked for only in a case that fills it and leaves the main base empty.
    // The rest ask for the main base, the empty value included.
    const bool alternate = c.value.basePath.empty() && !c.value.alternateBasePath.empty();
    EXPECT_EQ(v.getCacheDir(doc, c.create, alternate), c.result.empty() ? "" : at(c.result));
    EXPECT_EQ(v.basePath, rooted(c.after.basePath));
    EXPECT_EQ(v.alternateBasePath, rooted(c.after.alternateBasePath));
    EXPECT_EQ(v.cacheName, c.after.cacheName);
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.created.begin(), c.created.end());
    std::sort(expected.begin(), expected.end());
    // Equality of the whole tree also proves what was not made. A numbered cache folder has no
    // marker in it, while a missing folder created under a given name does.
    EXPECT_EQ(tree(), expected);
    std::vector<std::string> lines;
    for (const std::string& l : mark.since())
      if (l.rfind("Created ", 0) == 0) lines.push_back(l);
    std::vector<std::string> want;
    for (const std::string& l : c.log) {
      // Here the marker stands inside the quoted path, so it is looked up: with root /tmp/r, the
      // path "@/base" in a line becomes "/tmp/r/base".
      const size_t at_sign = l.find('@');
      want.push_back(at_sign == std::string::npos ? l : l.substr(0, at_sign) + root.string() + l.substr(at_sign + 1));
    }
    EXPECT_EQ(lines, want);
  }
}

// A cache name may name any folder inside the base, however deep; one whose
// normalised form is the base itself or leaves it is refused (logged) and
// touches nothing.
TEST_F(CacheFolderTest, NamesInsideTheBaseAreTakenAndOthersRefused) {
  fs::create_directories(root / "base" / "b");
  fs::create_directories(root / "outside");
  // The name is judged after reduction: "a/../b" becomes "b" and is taken, "a/.." becomes the base
  // itself and is refused, and "a/../../outside" becomes "../outside" and leaves the base. An
  // absolute name is refused as well.
  const struct {
    const char* name;
    const char* result;  // below root, "" when refused
  } cases[] = {{"sub/Cache 001", "base/sub/Cache 001"},
               {"a/../b", "base/b"},
               {"x/y/", "base/x/y"},
               {"..", ""},
               {".", ""},
               {"a/..", ""},
               {"../outside", ""},
               {"a/../../outside", ""},
               {"/abs", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheList v;
    v.basePath = at("base");
    v.cacheName = c.name;
    const std::vector<std::string> before = tree();
    LogMark mark;
    const std::string got = v.getCacheDir(doc, true, false);
    if (*c.result) {
      EXPECT_EQ(got, at(c.result));
      EXPECT_TRUE(fs::is_directory(got));
    } else {
      EXPECT_EQ(got, "");
      // A refusal comes before any creation, so not even the first element of a name such as
      // "a/.." is left behind.
      EXPECT_EQ(tree(), before);
      EXPECT_FALSE(mark.since().empty());
    }
    // The name is kept as given in both outcomes. The reduced form is used for the folder only.
    EXPECT_EQ(v.cacheName, c.name);
  }
  // A chosen relative folder inside the base is stored as it is; one that
  // leaves it is not.
  CacheList v;
  v.basePath = "caches";
  v.cacheName = "Cache 001";
  for (const char* text : {"..", "/", "a/../..", "../x"}) {
    // A refused text changes neither part of the value, so the base and the name still belong
    // together.
    v.setCacheDir(doc, text);
    EXPECT_EQ(v.basePath, "caches") << text;
    EXPECT_EQ(v.cacheName, "Cache 001") << text;
  }
  v.setCacheDir(doc, "sub/Cache 001");
  EXPECT_EQ(v.basePath, "caches");
  EXPECT_EQ(v.cacheName, "sub/Cache 001");
}

// The folder a container looks its cache up in (no creation) may lie below
// the base too.
TEST_F(CacheFolderTest, NameBelowTheBaseResolvesWithoutCreating) {
  fs::create_directories(root / "base" / "sub" / "Cache 001");
  CacheList v;
  // The base is absolute, so neither the document nor the preferences take part in this lookup.
  v.basePath = at("base");
  v.cacheName = "sub/Cache 001";
  EXPECT_EQ(v.getCacheDir(doc, false, false), at("base/sub/Cache 001"));
}

// A cache folder made on demand is made element by element, each opened
// as a folder of its own: a link or a file that stands at an element whose
// folder is missing is refused with its cause (logged; the path is
// returned as on any failure) and nothing is made or written where it
// leads.
TEST_F(CacheFolderTest, ALinkOrAFileInThePlaceOfAMissingCacheFolderIsRefusedWithItsCause) {
  // The dangling link is the delicate kind: a test that follows it reports that nothing is there,
  // although the name is occupied. It therefore has to be recognised as a link and not as a
  // missing folder.
  enum class Entry { kLinkToOutside, kDanglingLink, kFile };
  const struct {
    const char* name;   // the cache name
    const char* entry;  // where the entry stands, below the base
    Entry kind;
    const char* cause;
  } cases[] = {
      {"sub/Cache 009", "sub", Entry::kLinkToOutside, "it is a link, not a folder"},
      {"sub/Cache 009", "sub", Entry::kDanglingLink, "it is a link, not a folder"},
      {"Cache 009", "Cache 009", Entry::kDanglingLink, "it is a link, not a folder"},
      {"sub/Cache 009", "sub", Entry::kFile, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.entry + " " + std::to_string(int(c.kind)));
    fs::remove_all(root);
    fs::create_directories(root / "base");
    fs::create_directories(root / "outside");
    const fs::path entry = root / "base" / c.entry;
    if (c.kind == Entry::kLinkToOutside) fs::create_directory_symlink(root / "outside", entry);
    if (c.kind == Entry::kDanglingLink) fs::create_symlink(root / "outside" / "missing", entry);
    if (c.kind == Entry::kFile) std::ofstream(entry.string()) << "x";
    // Taken once the entry stands, so the entry itself belongs to the expected tree.
    const std::vector<std::string> before = tree();
    CacheList v;
    v.basePath = at("base");
    v.cacheName = c.name;
    LogMark mark;
    // The caller gets the full path although nothing was made, so a returned path is no proof that
    // the folder exists.
    EXPECT_EQ(v.getCacheDir(doc, true, false), at(std::string("base/") + c.name));
    EXPECT_EQ(tree(), before);  // nothing made, here or where a link leads
    bool refused = false;
    for (const std::string& l : mark.since()) {
      EXPECT_NE(l.rfind("Created cache path", 0), 0u) << l;
      // Prefix, cause and path have to meet in one and the same line. The path is that of the
      // element that stopped the creation, "sub" in three of the cases, and not that of the whole
      // cache folder.
      refused = refused || (l.rfind("Exception during CacheList::getCacheDir ", 0) == 0 &&
                            l.find(c.cause) != std::string::npos && l.find(entry.string()) != std::string::npos);
    }
    EXPECT_TRUE(refused) << testing::PrintToString(mark.since());
  }
}

// The numbered folders are made by the creation itself, which never follows
// a link at the name: a link there, to a folder or to nowhere, takes no
// number and nothing is made where it leads.
TEST_F(CacheFolderTest, ANumberedFolderIsNeverMadeThroughALink) {
  fs::create_directories(root / "base");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "base" / "Cache 001");
  fs::create_symlink(root / "outside" / "missing", root / "base" / "Cache 002");
  // Both kinds of link occupy their name, so 001 and 002 are passed over. The second is the harder
  // one, since its target does not exist and creating through it would have made
  // "outside/missing".
  EXPECT_EQ(create_numbered_folder(at("base"), "Cache "), at("base/Cache 003"));
  EXPECT_TRUE(fs::is_empty(root / "outside"));
  EXPECT_TRUE(fs::is_symlink(root / "base" / "Cache 001"));
  EXPECT_TRUE(fs::is_symlink(root / "base" / "Cache 002"));
}

TEST_F(CacheFolderTest, NumbersHaveAtLeastThreeDigits) {
  // Fills all the three-digit names, so the next number needs a fourth digit. The width of three
  // is a minimum and cuts nothing off: 999 is followed by 1000.
  for (int n = 1; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "Cache %03d", n);
    fs::create_directory(root / name);
  }
  EXPECT_EQ(create_numbered_folder(root.string(), "Cache "), at("Cache 1000"));
}

TEST_F(CacheFolderTest, ConcurrentNumberedFoldersAreDistinct) {
  constexpr int kThreads = 6, kEach = 20;
  // Sized before the threads start. Each thread then appends to its own element only, so no lock
  // is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The folder "race" does not exist yet, so the threads also compete in making the base and
      // not only in taking numbers.
      for (int i = 0; i < kEach; ++i) made[size_t(t)].push_back(create_numbered_folder(at("race"), "Cache "));
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // A set drops duplicates: 6 threads with 20 folders each leave 120 names only if no two calls
  // were given the same one.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  // Each call takes the lowest free number, so 120 calls fill 001 to 120 without a gap and 120 has
  // to be among them.
  EXPECT_EQ(all.count(at("race/Cache 120")), 1u);
}

TEST_F(CacheFolderTest, StoringAChosenFolder) {
  struct Case {
    const char* name;
    CacheList value;
    std::string text;
    CacheList after;
  };
  const std::string scenes = at("p/scenes");
  // A folder inside the present base keeps that base as written and changes the name. A folder
  // elsewhere is split into its parent, which becomes the base, and its last element. Thus
  // scenes/caches/Cache 004 leaves "caches" alone, while /other/place/Cache 001 replaces it with
  // /other/place.
  for (const Case& c : {
           Case{"inside the relative base", value("caches", "", "x"), scenes + "/caches/Cache 004",
                value("caches", "", "Cache 004")},
           Case{"elsewhere", value("caches", "", "x"), "/other/place/Cache 001",
                value("/other/place", "", "Cache 001")},
           Case{"relative name", value("caches", "", "x"), "Cache 005", value("caches", "", "Cache 005")},
           Case{"empty clears the name", value("caches", "", "x"), "", value("caches", "", "")},
           Case{"directly in the document folder", value("", "", "x"), scenes + "/Cache 001",
                value("", "", "Cache 001")},
           Case{"trailing separator", value("caches", "", "x"), scenes + "/caches/Cache 006/",
                value("caches", "", "Cache 006")},
       }) {
    SCOPED_TRACE(c.name);
    CacheList v = c.value;
    v.setCacheDir(doc, c.text);
    EXPECT_EQ(v, c.after);
  }
  // An empty base then counts as unset.
  CacheList v;
  v.setCacheDir(doc, scenes + "/Cache 001");
  // The name was taken relative to the document folder and the base stayed empty. Without creation
  // an empty base resolves to nothing, so the folder just stored is not found again this way.
  EXPECT_EQ(v.getCacheDir(doc, false, false), "");

  // The escape character is "&": it goes before an inner quote and before another "&", so the end
  // of the quoted text stays unambiguous.
  EXPECT_EQ(quoted_path("/x/say \"hi\" & go"), "\"/x/say &\"hi&\" && go\"");
}

// Paths compare in their normal form: no "." elements or repeated and
// trailing separators, each ".." taking away the element before it. A new
// base that is the stored one written differently keeps the chosen cache.
TEST(CacheFolderPaths, NormalFormAndTheBaseItKeeps) {
  const struct {
    const char* text;
    const char* normal;
  } forms[] = {{"./caches/", "caches"},  {"caches/.", "caches"}, {"/a/b/../c", "/a/c"}, {"a//b", "a/b"},
               {"../x/./y", "../x/y"},   {"a/../..", ".."},      {"a/..", "."},         {"/..", "/"},
               {"/./a/", "/a"},          {".", "."},             {"", ""}};
  // The first ".." in "a/../.." takes "a" away and the second has nothing left to take, so it
  // stays. At the root there is nothing above, so "/.." is "/". An empty text stays empty and does
  // not turn into ".", so unset and current folder remain distinct.
  for (const auto& f : forms) EXPECT_EQ(normal_path(f.text), f.normal) << f.text;

  const struct {
    const char* stored;
    const char* next;
    bool keeps;
  } bases[] = {{"caches", "./caches", true}, {"./caches", "caches/", true},   {"caches", "caches/.", true},
               {"/a/b", "/a/b/../b/", true}, {"/a/b", "/a/c", false},        {"caches", "../caches", false},
               {"caches", "x/../caches", true}, {"caches", "caches/sub", false}};
  for (const auto& b : bases) {
    SCOPED_TRACE(std::string(b.stored) + " -> " + b.next);
    CacheList v;
    v.basePath = b.stored;
    v.cacheName = "Cache 001";
    // Whether the cache is kept depends on the reduced forms, but what is stored is the text as
    // given, which the next check shows.
    v.setBasePath(b.next);
    EXPECT_EQ(v.basePath, b.next);
    EXPECT_EQ(v.cacheName, b.keeps ? "Cache 001" : "");
  }
}

TEST_F(CacheFolderTest, DefaultBaseWithoutPreferences) {
  // The reset leaves the world container without preferences, so the default base falls back to
  // the home folder and says so in the log.
  host_stub::reset();
  LogMark mark;
  EXPECT_EQ(default_base_path(), vlx::home_dir());
  EXPECT_TRUE(mark.contains("Failed to get VLX prefs container"));
}

// --- The cache list's stored form ---------------------------------------------------

TEST(CacheListDataType, StoredForm) {
  CacheListDataType type;
  const CacheList written = value("/a", "/alt", "Cache 002");
  HyperFile hf;
  ASSERT_TRUE(type.WriteData(&written, &hf));
  // The alternate base comes last, so the older form with two strings is the beginning of the
  // newer one and both can be read by the same steps.
  EXPECT_EQ(hf.values(),
            (std::vector<HyperFile::Value>{std::string("/a"), std::string("Cache 002"), std::string("/alt")}));
  // AllocData hands over ownership, which the pointer takes at once, so the value is freed even if
  // an ASSERT below leaves the test.
  std::unique_ptr<CustomDataType> read(type.AllocData());
  ASSERT_TRUE(type.ReadData(read.get(), &hf, 1));
  // Compare treats differently written paths as equal, so equality of the members is checked as
  // well to show that the texts came back unchanged.
  EXPECT_EQ(type.Compare(read.get(), &written), 0);
  EXPECT_EQ(*static_cast<CacheList*>(read.get()), written);

  // Disk level 0 holds two strings.
  HyperFile old({std::string("/a"), std::string("Cache 002")});
  CacheList fresh;
  ASSERT_TRUE(type.ReadData(&fresh, &old, 0));
  EXPECT_EQ(fresh, value("/a", "", "Cache 002"));
  // A short stream fails, keeping what was read.
  HyperFile short_stream({std::string("/b")});
  CacheList partial;
  // False alone does not mean an untouched value: the base was read before the stream ran out, so
  // a caller that goes on after a failure holds a half-filled value.
  EXPECT_FALSE(type.ReadData(&partial, &short_stream, 1));
  EXPECT_EQ(partial.basePath, "/b");

  HyperFile three;
  CacheList blank;
  ASSERT_TRUE(type.WriteData(&blank, &three));
  // Empty members are written as empty strings and not left out, since the reader tells the fields
  // apart by position alone.
  EXPECT_EQ(three.values(), (std::vector<HyperFile::Value>{std::string(), std::string(), std::string()}));

  // A stream that refuses a write is reported.
  HyperFile full;
  // The first of three writes succeeds, so the failure has to be noticed in the middle of the
  // value and not only at its start.
  full.fail_writes_after(1);
  EXPECT_FALSE(type.WriteData(&written, &full));
}

TEST(CacheListDataType, CompareAndCopy) {
  CacheListDataType type;
  const CacheList a = value("/a//b", "", "Cache 001");
  const CacheList same = value("/a/b", "", "Cache 001");
  // The doubled separator disappears in the normal form, so the two count as equal. With equal
  // paths the name decides, and "Cache 001" sorts before "Cache 002".
  EXPECT_EQ(type.Compare(&a, &same), 0);
  const CacheList b = value("/a/b", "", "Cache 002");
  EXPECT_LT(type.Compare(&a, &b), 0);
  EXPECT_GT(type.Compare(&b, &a), 0);
  CacheList copy;
  ASSERT_TRUE(type.CopyData(&b, &copy, nullptr));
  EXPECT_EQ(copy, b);
  BaseContainer props;
  type.GetDefaultProperties(props);
  EXPECT_EQ(props.GetInt32(DESC_CUSTOMGUI), 1024585);
  // The fallback of 1 makes sure that the 0 was really stored and is not just the answer for a
  // missing entry.
  EXPECT_EQ(props.GetInt32(DESC_ANIMATE, 1), 0);
  EXPECT_STREQ(type.GetResourceSym(), "VLX_CACHE_LIST");
}

// --- Curve values ---------------------------------------------------------------------

BiasedSplineData curve(std::initializer_list<std::pair<float, float>> knots, const char* channel = "") {
  vlx::RationalSpline s;
  for (auto [x, y] : knots) s.add_knot(x, y, 0, 1);
  return BiasedSplineData(String("label"), s, channel, nullptr, {{0.25, -1.0}}, {{2.0, 4.0}}, true, false);
}

TEST(BiasedSplineDataType, StoredFormRoundTrip) {
  BiasedSplineDataTypeClass type;
  BiasedSplineData v = curve({{0.f, 0.f}, {0.5f, 1.f}, {1.f, 0.25f}});
  // The changes sit on different knots and have different values, so fields that were swapped or
  // written to the wrong knot would show after the round trip.
  v.curve.set_knot_aux(1, 0.75f);
  v.curve.set_weight(2, 0.125f);
  HyperFile hf;
  ASSERT_TRUE(type.WriteData(&v, &hf));
  // Two header values, eight for each of the three knots and five at the end make 31. Knot 1
  // starts at 2 + 8 = 10, so its aux is at 14 and its in-mode at 16. The tail starts at 26 with
  // the flag, and the view offset follows at 27 and 28.
  ASSERT_EQ(hf.values().size(), 2u + 3u * 8u + 5u);
  EXPECT_EQ(hf.values()[0], HyperFile::Value(Int32(0x52533032)));
  EXPECT_EQ(hf.values()[1], HyperFile::Value(Int32(3)));
  EXPECT_EQ(hf.values()[2 + 8 + 4], HyperFile::Value(0.75f));     // knot 1's aux
  EXPECT_EQ(hf.values()[2 + 8 + 6], HyperFile::Value(Int32(0)));  // its in-mode
  EXPECT_EQ(hf.values()[26], HyperFile::Value(Bool(true)));
  EXPECT_EQ(hf.values()[28], HyperFile::Value(Float64(-1.0)));

  BiasedSplineData back;
  ASSERT_TRUE(type.ReadData(&back, &hf, 0));
  ASSERT_EQ(back.curve.knot_count(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& a = v.curve.knots()[size_t(i)];
    const auto& b = back.curve.knots()[size_t(i)];
    // Exact comparison is right here: the numbers are stored in binary and not as text, so nothing
    // is rounded on the way.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.aux, b.aux);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.in_mode, b.in_mode);
    EXPECT_EQ(a.out_mode, b.out_mode);
  }
  EXPECT_TRUE(back.flag1);
  EXPECT_EQ(back.view_offset, v.view_offset);
  EXPECT_EQ(back.view_scale, v.view_scale);

  HyperFile full;
  full.fail_writes_after(5);
  EXPECT_FALSE(type.WriteData(&v, &full));
}

TEST(BiasedSplineDataType, OlderAndForeignStreams) {
  BiasedSplineDataTypeClass type;
  BiasedSplineData v;
  // Set beforehand, so that the cleared flag below is the work of the reader and not the default
  // of a fresh value.
  v.flag1 = true;
  // The older header has no view part behind the knots. Its absence is accepted, and the flag goes
  // to false.
  HyperFile rs01({Int32(0x52533031), Int32(0)});
  ASSERT_TRUE(type.ReadData(&v, &rs01, 0));
  EXPECT_EQ(v.curve.knot_count(), 0);
  EXPECT_FALSE(v.flag1);
  // Differs from the two accepted headers in its last digit only, so the header is compared as a
  // whole and a later form is refused.
  HyperFile foreign({Int32(0x52533033), Int32(0)});
  EXPECT_FALSE(type.ReadData(&v, &foreign, 0));
  // Announces one knot but holds two of its eight values. A cut within the knots is a failure,
  // unlike a cut in the view part.
  HyperFile cut({Int32(0x52533032), Int32(1), 0.f, 1.f});
  EXPECT_FALSE(type.ReadData(&v, &cut, 0));
  // A short view trailer only clears the view flag.
  v.flag1 = true;
  // The flag in the stream is true, but just one of the four view numbers follows it. The value
  // ends with the flag off, so an incomplete view is not put to use.
  HyperFile no_view({Int32(0x52533032), Int32(0), Bool(true), 1.0});
  EXPECT_TRUE(type.ReadData(&v, &no_view, 0));
  EXPECT_FALSE(v.flag1);
}

TEST(BiasedSplineDataType, CompareCopyAndArithmetic) {
  BiasedSplineDataTypeClass type;
  const BiasedSplineData burn = curve({{0.f, 0.f}, {1.f, 1.f}}, "burn");
  const BiasedSplineData density = curve({{0.f, 0.f}, {1.f, 1.f}}, "density");
  // The knots are equal, so the channel names decide, with "burn" before "density".
  EXPECT_EQ(type.Compare(&burn, &density), -1);
  EXPECT_EQ(type.Compare(&density, &burn), 1);
  EXPECT_EQ(type.Compare(&burn, &burn), 0);

  // A copy has a link of its own.
  BaseObject* owner = BaseObject::Alloc(5140);
  // Made on the heap so that it can be deleted before the copy is used. If the copy shared its
  // link, the owner could not be looked up after that.
  auto* linked = new BiasedSplineData(String("l"), burn.curve, "burn", owner, {{0, 0}}, {{1, 1}}, false, false);
  BiasedSplineData copy;
  ASSERT_TRUE(type.CopyData(linked, &copy, nullptr));
  ASSERT_NE(copy.link, nullptr);
  EXPECT_NE(copy.link, linked->link);
  delete linked;
  EXPECT_EQ(copy.owner(), owner);
  BaseObject::Free(owner);

  const GeData a(kBiasedSplineTypeId, curve({{1.f, 2.f}, {3.f, 4.f}}));
  const GeData b(kBiasedSplineTypeId, curve({{1.f, 0.f}, {5.f, 8.f}}));
  auto y_of = [](const GeData& d, int knot) {
    return static_cast<const BiasedSplineData*>(d.GetCustomDataType(kBiasedSplineTypeId))
        ->curve.knots()[size_t(knot)]
        .y;
  };
  GeData out;
  ASSERT_TRUE(type.Calculate(0x100000, a, b, out, 0.0));
  // The divisor is 0, yet the result is finite: 4503599627370496 is 2 to the 52nd power, so 4 was
  // divided by 2 to the power of -52 in place of zero. With a divisor of 2 the same operation
  // gives 4 / 2 = 2.
  EXPECT_EQ(y_of(out, 1), 4.f * 4503599627370496.f);
  ASSERT_TRUE(type.Calculate(0x100000, a, b, out, 2.0));
  EXPECT_EQ(y_of(out, 1), 2.f);
  ASSERT_TRUE(type.Calculate(4, a, b, out, 0.0));
  EXPECT_EQ(y_of(out, 1), 12.f);
  ASSERT_TRUE(type.Calculate(0x8000, a, b, out, 0.25));
  // In this operation the number is the share of the first operand: 0.25 * 4 + 0.75 * 8 = 7.
  // Interpolate below counts the other way round, and 0.25 there is the share of the second: 0.75
  // * 4 + 0.25 * 8 = 5.
  EXPECT_EQ(y_of(out, 1), 0.25f * 4.f + 0.75f * 8.f);
  ASSERT_TRUE(type.Calculate(1024, a, b, out, 0.0));
  // This operation answers with an integer and not a curve, so y_of() must not be used on its
  // result.
  EXPECT_EQ(out.GetType(), DA_LONG);
  ASSERT_TRUE(type.Interpolate(a, b, out, 0.25));
  EXPECT_EQ(y_of(out, 1), 0.75f * 4.f + 0.25f * 8.f);

  // Curves of different knot counts blend knot by knot as well: the paired
  // knots mix, and the further knots of the second operand come along
  // scaled by its share (the first operand's are kept as scaled).
  const GeData three(kBiasedSplineTypeId, curve({{0.f, 9.f}, {0.5f, 9.f}, {1.f, 9.f}}));
  // Returns the knots by value. The copy stays valid when the result is overwritten, and the
  // reference that takes it in the loop keeps it alive.
  auto knots_of = [](const GeData& d) {
    return static_cast<const BiasedSplineData*>(d.GetCustomDataType(kBiasedSplineTypeId))->curve.knots();
  };
  const struct {
    const char* what;
    std::function<bool(GeData&)> run;
    std::vector<float> y;  // per knot
    // The weight of a further knot is scaled along with its height. A knot starts with 0.5, so a
    // share of 0.25 leaves 0.125 and a share of 0.75 leaves 0.375.
    float last_w;
  } blends[] = {
      {"keyframes, fewer knots first", [&](GeData& o) { return type.Interpolate(a, three, o, 0.25); },
       {0.75f * 2.f + 0.25f * 9.f, 0.75f * 4.f + 0.25f * 9.f, 0.25f * 9.f}, 0.25f * 0.5f},
      {"keyframes, more knots first", [&](GeData& o) { return type.Interpolate(three, a, o, 0.25); },
       {0.75f * 9.f + 0.25f * 2.f, 0.75f * 9.f + 0.25f * 4.f, 0.75f * 9.f}, 0.75f * 0.5f},
      {"node blend", [&](GeData& o) { return type.Calculate(0x8000, a, three, o, 0.25); },
       {0.25f * 2.f + 0.75f * 9.f, 0.25f * 4.f + 0.75f * 9.f, 0.75f * 9.f}, 0.75f * 0.5f},
  };
  for (const auto& c : blends) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.run(out));
    const auto& k = knots_of(out);
    // The result has as many knots as the longer operand, whichever side that one is on.
    ASSERT_EQ(k.size(), c.y.size());
    for (size_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i].y, c.y[i]) << i;
    EXPECT_EQ(k.back().w, c.last_w);
  }

  // Starts as a filled curve, so that the empty result has to come from the operation.
  GeData cleared = a;
  ASSERT_TRUE(type.Calculate(1, a, b, cleared, 0.0));
  EXPECT_EQ(static_cast<const BiasedSplineData*>(cleared.GetCustomDataType(kBiasedSplineTypeId))->curve.knot_count(),
            0);
}

// --- Preferences -----------------------------------------------------------------------

TEST(PreferencesPage, DefaultsAndValues) {
  host_stub::reset();
  ASSERT_EQ(GetWorldContainerInstance()->GetContainerInstance(kPrefsId), nullptr);
  S4DPrefsDialog page;
  ASSERT_TRUE(page.Init(nullptr));
  // This pointer leads into the world container and is used to the end of the test. What the page
  // stores later is seen through it, so the page changes the stored container in place.
  BaseContainer* prefs = GetWorldContainerInstance()->GetContainerInstance(kPrefsId);
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(prefs->GetFilename(kPrefCacheBase).GetUtf8(), vlx::home_dir());
  // Read with false as the fallback, so a true answer means that Init really stored the value.
  for (Int32 id : {kPrefAutosave, kPref1002, kPrefAskAutosave}) EXPECT_TRUE(prefs->GetBool(id, false)) << id;
  EXPECT_EQ(prefs->GetInt32(kPref1003), 1004);

  // Stored values stay.
  prefs->SetBool(kPrefAutosave, false);
  prefs->SetFilename(kPrefCacheBase, Filename("/caches"));
  // A second Init fills in what is missing and overwrites nothing. The fallback of true in the
  // next check rules out that the false was merely absent.
  page.Init(nullptr);
  EXPECT_FALSE(prefs->GetBool(kPrefAutosave, true));

  DESCFLAGS_SET set_flags = DESCFLAGS_SET::NONE;
  LogMark mark;
  ASSERT_TRUE(page.SetDParameter(nullptr, DescID(kPrefCacheBase), GeData(Filename("/new/base")), set_flags));
  EXPECT_TRUE(mark.contains("set: /new/base"));
  EXPECT_EQ(prefs->GetFilename(kPrefCacheBase).GetUtf8(), "/new/base");
  // The host may pass a switch as an integer. It is taken as such and reads back as 0.
  ASSERT_TRUE(page.SetDParameter(nullptr, DescID(kPrefAskAutosave), GeData(Int32(0)), set_flags));
  // Compared for equality, so the page may add this one flag and no other.
  EXPECT_EQ(set_flags, DESCFLAGS_SET::PARAM_SET);
  GeData got;
  DESCFLAGS_GET get_flags = DESCFLAGS_GET::NONE;
  ASSERT_TRUE(page.GetDParameter(nullptr, DescID(kPrefAskAutosave), got, get_flags));
  EXPECT_EQ(got.GetInt32(), 0);
  ASSERT_TRUE(page.GetDParameter(nullptr, DescID(kPref1003), got, get_flags));
  EXPECT_EQ(got.GetInt32(), 1004);

  Description description;
  // Asks for the default values along with the description; the defaults are checked below.
  DESCFLAGS_DESC desc_flags = DESCFLAGS_DESC::NEEDDEFAULTVALUE;
  page.GetDDescription(nullptr, &description, desc_flags);
  EXPECT_EQ(description.resource(), "PSolvane");
  EXPECT_EQ(description.defaults().GetInt32(kPref1003), 1004);
  EXPECT_TRUE(desc_flags & DESCFLAGS_DESC::LOADED);
}

TEST(PreferencesPage, RegistrationReportsTheHostsAnswer) {
  host_stub::reset();
  EXPECT_TRUE(RegisterS4DPrefsDialog());
  host_stub::reset();
  // Makes the host refuse this one registration, so the false below is the host's answer passed
  // on.
  host_stub::fail_registration("preferences", kPrefsId);
  EXPECT_FALSE(RegisterS4DPrefsDialog());
}

// --- Cache frame for a time -----------------------------------------------------------

TEST(CacheFrameForTime, TimeMappingParameters) {
  struct Case {
    const char* name;
    std::function<void(BaseContainer&)> set;
    // The two starts are set apart in the cases where it matters, so that a mode that reads the
    // wrong one gives another frame.
    BaseTime preview_start, document_start, current;
    float fps;
    // The numbers follow one rule: start frame, plus the whole frames since the start times the
    // whole part of the scale, minus the whole part of the offset. With the mode absent and start
    // zero, 2 s at 30 fps gives 60.
    int frame;
  };
  const BaseTime zero(0.0, 1.0);
  for (const Case& c : std::vector<Case>{
           {"mode absent: from the preview start", [](BaseContainer&) {}, zero, zero, BaseTime(2.0, 1.0), 30.f, 60},
           {"custom start, scale 2",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1253);
              bc.SetTime(kFcCustomRangeStart, BaseTime(1.0, 1.0));
              // The start at 1 s is frame 30 and the current time lies 30 frames later. Only that
              // distance is scaled: 30 + 30 * 2 = 90.
              bc.SetFloat(kFcPlaybackScale, 2.0);
            },
            zero, zero, BaseTime(2.0, 1.0), 30.f, 90},
           {"document start, offset 5",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1252);
              // One second at 25 fps is frame 25, and the offset is subtracted: 25 - 5 = 20. A
              // start taken from the preview at 10 s would not be noticed at scale 1, so it is the
              // offset that this case pins down.
              bc.SetFloat(kFcPlaybackOffset, 5.0);
            },
            BaseTime(10.0, 1.0), zero, BaseTime(1.0, 1.0), 25.f, 20},
           {"other mode from time zero, scale 3",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1300);
              // Both given starts lie at 1 s, where the distance would be zero and the result 24.
              // Counting from time zero gives 24 * 3 = 72.
              bc.SetFloat(kFcPlaybackScale, 3.0);
            },
            BaseTime(1.0, 1.0), BaseTime(1.0, 1.0), BaseTime(1.0, 1.0), 24.f, 72},
           {"scale 1.9 counts as 1",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1253);
              bc.SetTime(kFcCustomRangeStart, BaseTime(1.0, 1.0));
              // The fraction is dropped before multiplying: 30 + 30 * 1 = 60, where the full 1.9
              // would give 87.
              bc.SetFloat(kFcPlaybackScale, 1.9);
            },
            zero, zero, BaseTime(2.0, 1.0), 30.f, 60},
           {"scale -1 plays backward",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1253);
              bc.SetTime(kFcCustomRangeStart, BaseTime(1.0, 1.0));
              // The distance of 30 frames is taken backward from the start frame: 30 - 30 = 0.
              bc.SetFloat(kFcPlaybackScale, -1.0);
            },
            zero, zero, BaseTime(2.0, 1.0), 30.f, 0},
           {"offset 2.7 counts as 2", [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackOffset, 2.7); }, zero, zero,
            BaseTime(1.0, 1.0), 30.f, 28},
           {"offset -2.7 counts as -2", [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackOffset, -2.7); }, zero, zero,
            BaseTime(1.0, 1.0), 30.f, 32},
           {"half a frame before the start rounds toward zero",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1253);
              bc.SetTime(kFcCustomRangeStart, BaseTime(1.0, 1.0));
              // The time is frame 29.5, half a frame before the start at 30. The distance of -0.5
              // becomes 0 before it is scaled, so the result is 30. Rounding down would give -1 *
              // 2 and frame 28, and scaling first would give 29.
              bc.SetFloat(kFcPlaybackScale, 2.0);
            },
            zero, zero, BaseTime(59.0, 60.0), 30.f, 30},
           {"a NaN scale counts as 0",
            [](BaseContainer& bc) {
              bc.SetInt32(kFcTimeRange, 1253);
              bc.SetTime(kFcCustomRangeStart, BaseTime(1.0, 1.0));
              // Converting a NaN to an integer is undefined in C++, so it has to be caught
              // beforehand. As 0 it removes the distance and leaves the start frame, 30.
              bc.SetFloat(kFcPlaybackScale, std::numeric_limits<double>::quiet_NaN());
            },
            zero, zero, BaseTime(2.0, 1.0), 30.f, 30},
           {"a huge scale saturates", [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackScale, 1e30); }, zero, zero,
            BaseTime(2.0, 1.0), 30.f, INT32_MAX},
           {"a huge negative scale saturates", [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackScale, -1e30); }, zero,
            zero, BaseTime(2.0, 1.0), 30.f, INT32_MIN},
           {"a NaN offset counts as 0",
            [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackOffset, std::numeric_limits<double>::quiet_NaN()); }, zero,
            zero, BaseTime(1.0, 1.0), 30.f, 30},
           {"a huge offset saturates", [](BaseContainer& bc) { bc.SetFloat(kFcPlaybackOffset, -1e30); }, zero, zero,
            BaseTime(1.0, 1.0), 30.f, INT32_MAX},
           {"a time beyond every frame saturates", [](BaseContainer&) {}, zero, zero, BaseTime(1e300, 1.0), 30.f,
            INT32_MAX},
       }) {
    SCOPED_TRACE(c.name);
    // A new container for each case, so that a parameter the case does not set is really absent
    // and its default applies.
    BaseContainer bc;
    c.set(bc);
    EXPECT_EQ(cache_frame_for_time(c.preview_start, c.document_start, c.current, bc, c.fps), c.frame);
  }
}

}  // namespace
