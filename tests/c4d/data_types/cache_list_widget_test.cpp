// The cache-list widget against temporary folders, driven like the
// attribute manager and the user: the rows and sizes of the base folder,
// the selection and button states, refresh failures, the value exchange,
// and the commands new, rename, remove and browse with their dialogs, the
// refused names and the refusals of folders in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "C4D/data_types/cache_list_widget.h"
#include "C4D/shell/host_services.h"
#include "C4D/windows/pref_dialog.h"
#include "Core/io/cache_hive.h"
#include "host_stub.h"
#include "host_widget_stub.h"
#include "support/link_swap_race.h"
#include "support/log_lines.h"
#include "support/simcontrol_fixture.h"

namespace {

namespace fs = boost::filesystem;
using test_support::LogMark;

// Parent folders are made first, so a nested path can be given in one call. The stream is a
// temporary that closes at the end of its statement, so all the bytes are in the file on return
// and the size can be read at once. An existing file is replaced, and 0 bytes gives an empty file.
void write_file(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p.string(), std::ios::binary) << std::string(bytes, 'x');
}

// Opens one widget per test, with an empty value, against folders of its own: the document lives
// in tmp/scenes, so a relative base such as "caches" means tmp/scenes/caches, and the default base
// is tmp/default, which is named here but not created.
struct CacheListWidgetTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    install_host_services();  // the host's boxes as the plug-in's start installs them
    host_stub::set_plugin_path(VLX_PLUGIN_DIR);
    ASSERT_TRUE(g_resource.Init());
    ASSERT_TRUE(RegisterCacheList());
    // Each % becomes a random hex digit, so test runs going on side by side do not share a folder.
    tmp = fs::temp_directory_path() / fs::unique_path("solvane-cachelist-%%%%%%");
    fs::create_directories(tmp / "scenes");
    BaseContainer* world = GetWorldContainerInstance();
    // The fresh container replaces preferences left in the world container. The cache base is then
    // written through the stored instance, since the temporary passed here is out of reach
    // afterwards.
    world->SetContainer(kPrefsId, BaseContainer(kPrefsId));
    world->GetContainerInstance(kPrefsId)->SetFilename(kPrefCacheBase, Filename((tmp / "default").string().c_str()));
    doc = GetActiveDocument();
    doc->SetDocumentPath(Filename((tmp / "scenes").string().c_str()));
    gui = static_cast<CacheListGui*>(host_stub::open_custom_gui(kCacheListGuiId, BaseContainer(), kWidgetId));
    ASSERT_NE(gui, nullptr);
    list = host_stub::list_view(*gui, kClList);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    // The widget is freed while the host state it was opened in still stands. The hive is one
    // instance for the process, so it is released too, or a cache opened by one test could be
    // handed to the next. Removing with an error code keeps a leftover file from throwing out of
    // the teardown.
    host_stub::free_custom_gui(gui);
    host_stub::reset();
    vlx::CacheHive::release_instance();
    boost::system::error_code ec;
    fs::remove_all(tmp, ec);
  }

  // Hands the widget a value like the host does.
  void set(const std::string& base, const std::string& name, const std::string& alternate = "") {
    CacheList v;
    v.basePath = base;
    v.cacheName = name;
    v.alternateBasePath = alternate;
    // The value goes in through SetData, so the list, fields and buttons refresh as they would in
    // the host. A failed ASSERT in a helper leaves only the helper: the calling test runs on with
    // the failure recorded.
    ASSERT_TRUE(gui->SetData(TriState<GeData>(GeData(kCacheListTypeId, v))));
  }
  // Cache folders "<name>" below tmp/scenes/caches, in the given order.
  fs::path caches(const std::vector<std::string>& names) {
    const fs::path base = tmp / "scenes" / "caches";
    // The base comes into being only as the parent of a named folder, so an empty list of names
    // creates nothing at all.
    for (const std::string& n : names) fs::create_directories(base / n);
    return base;
  }
  // The rows in list order: name → size text.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (Int32 i = 0; i < list->GetItemCount(); ++i) out.push_back(list->text(i, 0));
    return out;
  }
  // Keyed by name, so a comparison does not depend on the order in which the file system lists the
  // folders.
  std::map<std::string, std::string> sizes() const {
    std::map<std::string, std::string> out;
    for (Int32 i = 0; i < list->GetItemCount(); ++i) out[list->text(i, 0)] = list->text(i, 1);
    return out;
  }
  // Gives the line id and not the position, because selection and shown cell are expressed in ids.
  // A name without a row gives -1.
  Int32 row_of(const std::string& name) const {
    for (Int32 i = 0; i < list->GetItemCount(); ++i)
      if (list->text(i, 0) == name) {
        Int32 id = -1;
        list->GetItemLine(i, &id, nullptr);
        return id;
      }
    return -1;
  }
  // A gadget that does not exist counts as disabled here, whereas field() reads the gadget without
  // a check and needs an id that is in the layout.
  bool enabled(Int32 id) const { return gui->gadget(id) && gui->gadget(id)->enabled; }
  std::string field(Int32 id) const { return gui->gadget(id)->text; }
  bool press(Int32 id) { return host_stub::press(*gui, id); }
  // Picks the rows of these names (the selection command follows).
  void pick(const std::vector<std::string>& picked) {
    // Names are turned into ids just before the selection, from the rows the list holds now. An
    // empty list of names selects nothing, which is how a test clears the selection.
    std::vector<Int32> ids;
    for (const std::string& n : picked) ids.push_back(row_of(n));
    ASSERT_TRUE(host_stub::select_rows(*gui, kClList, ids));
  }
  static std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : host_stub::message_boxes()) out.push_back(b.text);
    return out;
  }
  // The value in the last notice to the parent.
  CacheList noticed() const {
    // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    // Each failing case therefore falls back to an empty CacheList, so the caller goes on to
    // compare instead of reading through a null pointer.
    const auto& m = host_stub::parent_messages();
    EXPECT_FALSE(m.empty());
    // back() on an empty vector is undefined, so the recorded failure alone is not enough and the
    // function has to leave here.
    if (m.empty()) return CacheList();
    EXPECT_EQ(m.back().gadget, kWidgetId);
    EXPECT_EQ(m.back().msg.GetInt32(BFM_ACTION_ID), kWidgetId);
    const GeData* d = m.back().msg.GetDataPointer(BFM_ACTION_VALUE);
    const auto* v = d ? static_cast<const CacheList*>(d->GetCustomDataType(kCacheListTypeId)) : nullptr;
    EXPECT_NE(v, nullptr);
    return v ? *v : CacheList();
  }

  static constexpr Int32 kWidgetId = 1161;
  fs::path tmp;
  BaseDocument* doc = nullptr;
  CacheListGui* gui = nullptr;
  SimpleListView* list = nullptr;
};

TEST_F(CacheListWidgetTest, LaysOutTheFieldsListAndButtons) {
  // The ids are spelled as digits and not as the kCl constants, so renumbering a constant is
  // noticed here. As text they also serve as the trace label.
  const char* kinds[][2] = {{"1000", "edit"}, {"1006", "button"}, {"1008", "static"}, {"1001", "edit"},
                            {"1007", "button"}, {"1002", "listview"}, {"1003", "button"}, {"1004", "button"},
                            {"1005", "button"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k[0]);
    const DialogGadget* g = gui->gadget(std::stoi(k[0]));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, k[1]);
  }
  EXPECT_EQ(gui->gadget(kClList)->min_height, 80);
  EXPECT_EQ(gui->gadget(kClAlternateField)->parent, kClRowGroup);
  EXPECT_EQ(gui->gadget(kClRemoveButton)->parent, kClButtonGroup);
  EXPECT_EQ(list->columns(), 2);
  EXPECT_EQ(list->layout().GetInt32(0), LV_COLUMN_TEXT);
  EXPECT_EQ(list->layout().GetInt32(1), LV_COLUMN_TEXT);
}

TEST_F(CacheListWidgetTest, RowsAreTheBaseFoldersCacheFoldersWithTheSizesOfTheirOwnFiles) {
  const fs::path base = caches({"Cache 001", "Cache 002"});
  write_file(base / "Cache 001" / "a.bcf", 1500);
  write_file(base / "Cache 001" / "b.bcf", 500);
  write_file(base / "Cache 001" / "sub" / "big.bcf", 100000);  // subfolders do not count
  write_file(base / "notes.txt", 10);                          // no folder, no row
  write_file(base / "Cache 002" / "deep" / "big.bcf", 5000);   // only a subfolder: 0B
  set("caches", "Cache 001", "alt");

  // The two files directly in "Cache 001" make 1500 + 500 = 2000 bytes, shown as "2.00KB": the
  // step is 1000, as 1024 would give 1.95. Zero is written without decimals.
  EXPECT_EQ(sizes(), (std::map<std::string, std::string>{{"Cache 001", "2.00KB"}, {"Cache 002", "0B"}}));
  EXPECT_EQ(list->selected(), std::set<Int32>{row_of("Cache 001")});
  // The chosen row is also the cell brought into view, in column 0, so a choice far down a long
  // list would be visible after a refresh.
  EXPECT_EQ(list->shown_cell(), std::make_pair(row_of("Cache 001"), 0));
  EXPECT_TRUE(enabled(kClRenameButton));
  EXPECT_TRUE(enabled(kClRemoveButton));
  EXPECT_EQ(field(kClBaseField), "caches");  // as stored, not resolved
  EXPECT_EQ(field(kClAlternateField), "alt");
  EXPECT_EQ(sum_file_sizes((base / "Cache 001").string()), 2000u);
  // A folder that is not there sums to 0 instead of throwing, so the caller needs no check
  // beforehand.
  EXPECT_EQ(sum_file_sizes((tmp / "missing").string()), 0u);
}

TEST_F(CacheListWidgetTest, RefreshWithoutListableBaseShowsNoRowsAndDisablesRenameAndRemove) {
  caches({"Cache 001"});
  // Used as a base, this resolves to something that exists but cannot be listed. That is the one
  // case that throws and is logged, while an empty or missing base is an ordinary state and stays
  // silent.
  write_file(tmp / "scenes" / "a file", 3);
  struct Case {
    const char* base;
    const char* name;
    bool rows;
    const char* logged;  // a line that begins so, or none
  };
  const Case cases[] = {
      {"", "Cache 001", false, nullptr},
      {"missing", "Cache 001", false, nullptr},
      {"a file", "Cache 001", false, "Exception during CacheListGui::updateCacheList: "},
      {"caches", "sub/Cache 001", true, nullptr},  // no row matches: no selection
      {"caches", "Cache 009", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.name);
    set("caches", "Cache 001");
    // Each case starts from a chosen row with the buttons on. Without this, a disabled button
    // could be left over from the case before and the refresh would prove nothing.
    ASSERT_TRUE(enabled(kClRenameButton));
    LogMark mark;
    set(c.base, c.name);
    // The last two cases keep their rows although nothing is selected: a name that matches no row
    // clears the selection, not the list.
    EXPECT_EQ(list->GetItemCount() > 0, c.rows);
    EXPECT_TRUE(list->selected().empty());
    EXPECT_FALSE(enabled(kClRenameButton));
    EXPECT_FALSE(enabled(kClRemoveButton));
    EXPECT_EQ(field(kClBaseField), c.base);
    bool logged = false;
    for (const std::string& l : mark.since())
      if (c.logged && l.rfind(c.logged, 0) == 0) logged = true;
    EXPECT_EQ(logged, c.logged != nullptr);
    // Where no line is named, the log has to stay entirely empty. The call to front() is evaluated
    // only when the check fails, and then there is a line to show.
    if (!c.logged) {
      EXPECT_TRUE(mark.since().empty()) << mark.since().front();
    }
  }
}

TEST_F(CacheListWidgetTest, ValueExchangeRefusesOtherTypesAndRedrawsLogOnlyAtInformationLevel) {
  set("caches", "Cache 001");
  // An integer is not a cache list, so SetData answers false, and the next line shows that the
  // earlier value has survived the refusal.
  EXPECT_FALSE(gui->SetData(TriState<GeData>(GeData(Int32(3)))));
  EXPECT_EQ(gui->value().basePath, "caches");
  const TriState<GeData> data = gui->GetData();
  const auto* v = static_cast<const CacheList*>(data.GetValue().GetCustomDataType(kCacheListTypeId));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->cacheName, "Cache 001");
  // The attribute manager redraws often: no error-level line for it (the
  // host console echoes those).
  vlx::set_log_host_echo(true);
  // The console is compared by its length before and after, so lines from the setup do not matter.
  // Two redraws are made so that a line logged on the second one is caught as well.
  const size_t console = host_stub::console().size();
  gui->CustomGuiRedraw();
  gui->CustomGuiRedraw();
  EXPECT_EQ(host_stub::console().size(), console);
  vlx::set_log_host_echo(false);
}

TEST_F(CacheListWidgetTest, TypedBaseFolderKeepsTheCacheOnlyWhenItNamesTheSameFolder) {
  struct Case {
    Int32 field;
    const char* text;
    const char* base;
    const char* alternate;
    const char* name;
  };
  // The comparison is on the written path, so these folders need not exist: "/a/b/../b" and
  // "/a/b/" both reduce to "/a/b" and keep the cache, while "/a/c" clears it. The base is stored
  // as typed, not reduced. The alternate field leaves base and cache name alone.
  const Case cases[] = {
      {kClBaseField, "/a/b/../b", "/a/b/../b", "", "Cache 001"},
      {kClBaseField, "/a/b/", "/a/b/", "", "Cache 001"},
      {kClBaseField, "/a/c", "/a/c", "", ""},
      {kClAlternateField, "/elsewhere", "/a/b", "/elsewhere", "Cache 001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set("/a/b", "Cache 001");
    ASSERT_TRUE(host_stub::type_text(*gui, c.field, c.text));
    const CacheList v = noticed();
    EXPECT_EQ(v.basePath, c.base);
    EXPECT_EQ(v.alternateBasePath, c.alternate);
    EXPECT_EQ(v.cacheName, c.name);
  }
}

TEST_F(CacheListWidgetTest, PickingARowChoosesItsCacheAndNoRowClearsTheChoice) {
  caches({"Cache 001", "Cache 002"});
  set("caches", "Cache 001");
  pick({"Cache 002"});
  EXPECT_EQ(noticed().cacheName, "Cache 002");
  // Choosing a row changes the name only, and the relative base is not replaced by the folder it
  // resolves to.
  EXPECT_EQ(noticed().basePath, "caches");
  // Clearing the selection is a choice too: it sends a notice with an empty name and takes the
  // rename button away.
  pick({});
  EXPECT_EQ(noticed().cacheName, "");
  EXPECT_FALSE(enabled(kClRenameButton));
}

TEST_F(CacheListWidgetTest, NewCacheWithoutBaseMakesANumberedBaseInTheDefaultFolderAndItsFirstCache) {
  ASSERT_TRUE(press(kClNewButton));
  // With no base in the value, one press makes two levels: a numbered base in the default folder,
  // then "Cache 001" in it. The default folder itself is made on the way, as the setup only names
  // it.
  const fs::path base = tmp / "default" / "Solvane Caches 001";
  EXPECT_TRUE(fs::is_directory(base / "Cache 001"));
  EXPECT_EQ(noticed().basePath, base.string());
  EXPECT_EQ(noticed().cacheName, "Cache 001");
  EXPECT_EQ(names(), std::vector<std::string>{"Cache 001"});
  EXPECT_EQ(list->selected().size(), 1u);
  // The next one goes beside it.
  ASSERT_TRUE(press(kClNewButton));
  // The value now has a base, so the second press takes just the next free number in it and makes
  // no second numbered base.
  EXPECT_EQ(noticed().cacheName, "Cache 002");
  EXPECT_EQ(list->GetItemCount(), 2);
}

TEST_F(CacheListWidgetTest, RenameMovesTheFolderKeepsARelativeBaseAndDropsTheOpenCache) {
  const fs::path base = caches({"Cache 001", "Cache 002"});
  write_file(base / "Cache 002" / "f.bcf", 7);
  set("caches", "Cache 002");
  // The pointer is held to the end of the test. A later cache object can then not be allocated at
  // the same address, which makes the inequality below a real proof that the hive let go of this
  // entry.
  const std::shared_ptr<vlx::SimulationCache> before = vlx::CacheHive::instance()->get((base / "Cache 002").string());
  host_stub::answer_rename(std::string("Run B"));
  ASSERT_TRUE(press(kClRenameButton));
  // The dialog is opened once and is given the present folder name to start from.
  EXPECT_EQ(host_stub::rename_dialogs(), std::vector<std::string>{"Cache 002"});
  EXPECT_TRUE(fs::exists(base / "Run B" / "f.bcf"));
  EXPECT_FALSE(fs::exists(base / "Cache 002"));
  EXPECT_EQ(noticed().basePath, "caches");
  EXPECT_EQ(noticed().cacheName, "Run B");
  EXPECT_EQ(list->selected(), std::set<Int32>{row_of("Run B")});
  EXPECT_NE(vlx::CacheHive::instance()->get((base / "Cache 002").string()), before);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(CacheListWidgetTest, RenameRefusesNamesOutsideTheBaseAndTakenNames) {
  struct Case {
    std::optional<std::string> answer;
    bool box;
  };
  // A cancelled or unchanged name ends without a box. A name that is taken, empty, or not a single
  // folder name within the base is refused with one. "Run B" in the test before shows an accepted
  // name.
  const Case cases[] = {
      {std::nullopt, false},           // cancelled
      {std::string("Cache 002"), false},  // unchanged
      {std::string("Cache 001"), true},   // a folder with files
      {std::string("Empty"), true},       // an empty folder would be replaced
      {std::string("../outside"), true},
      {std::string("a/b"), true},
      {std::string(".."), true},
      {std::string("."), true},
      {std::string(""), true},
  };
  const fs::path base = caches({"Cache 001", "Cache 002", "Empty"});
  write_file(base / "Cache 001" / "f.bcf", 3);
  write_file(base / "Cache 002" / "g.bcf", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? "\"" + *c.answer + "\"" : std::string("cancel"));
    set("caches", "Cache 002");
    // Boxes pile up over the cases, so each case compares with the count it started from: one more
    // for a refusal, none otherwise.
    const size_t shown = boxes().size();
    host_stub::answer_rename(c.answer);
    ASSERT_TRUE(press(kClRenameButton));
    EXPECT_TRUE(fs::exists(base / "Cache 002" / "g.bcf"));
    EXPECT_TRUE(fs::exists(base / "Cache 001" / "f.bcf"));
    EXPECT_TRUE(fs::is_directory(base / "Empty"));
    // The base is tmp/scenes/caches, so "../outside" would have landed in tmp/scenes/outside.
    EXPECT_FALSE(fs::exists(tmp / "scenes" / "outside"));
    EXPECT_EQ(noticed().cacheName, "Cache 002");
    ASSERT_EQ(boxes().size(), shown + (c.box ? 1u : 0u));
    if (c.box) {
      EXPECT_EQ(boxes().back().rfind("Failed to rename cache folder\n\nFailed to rename \"", 0), 0u) << boxes().back();
    }
  }
}

TEST_F(CacheListWidgetTest, RenameAndRemoveNeedExactlyOneSelectedRow) {
  const fs::path base = caches({"Cache 001", "Cache 002"});
  // No row and two rows are the counts on either side of the one row that both commands require.
  for (const std::vector<std::string>& picked : {std::vector<std::string>{}, {"Cache 001", "Cache 002"}}) {
    SCOPED_TRACE(picked.size());
    set("caches", "Cache 001");
    pick(picked);
    // Both answers are ready although no dialog may come up. If one did, it would be answered with
    // consent and the folders would change, so the checks below would show it.
    host_stub::answer_rename(std::string("Renamed"));
    host_stub::answer_message_box(GEMB_R::V_YES);
    const size_t notices = host_stub::parent_messages().size();
    // The commands go straight to the widget instead of through a button press, so the widget's
    // own check of the row count is exercised whatever the buttons look like.
    EXPECT_TRUE(gui->Command(kClRenameButton, BaseContainer(BFM_ACTION)));
    EXPECT_TRUE(gui->Command(kClRemoveButton, BaseContainer(BFM_ACTION)));
    // A command that does nothing still sends its notice, one for each of the two.
    EXPECT_EQ(host_stub::parent_messages().size(), notices + 2);
    EXPECT_TRUE(host_stub::rename_dialogs().empty());
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(fs::exists(base / "Cache 001"));
    EXPECT_TRUE(fs::exists(base / "Cache 002"));
  }
}

TEST_F(CacheListWidgetTest, RemoveDeletesTheFolderAndChoosesTheRowThatTakesItsPlace) {
  struct Case {
    int count;
    int removed;      // position in list order
    int chosen;       // position in the list before the removal, -1 none
  };
  // Of five rows, removing position 2 chooses the old position 3, which moves up into the gap. Of
  // three, removing the last leaves no successor, so old position 1 is chosen. Removing the only
  // row leaves an empty name.
  const Case cases[] = {{5, 2, 3}, {3, 2, 1}, {1, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.removed) + " of " + std::to_string(c.count));
    fs::remove_all(tmp / "scenes" / "caches");
    std::vector<std::string> made;
    for (int i = 0; i < c.count; ++i) made.push_back("Cache 00" + std::to_string(i + 1));
    const fs::path base = caches(made);
    set("caches", made[0]);
    // The order is read from the list because the file system decides it. Positions in the case
    // table would be wrong if they were applied to the order in which the folders were made.
    const std::vector<std::string> order = names();
    pick({order[size_t(c.removed)]});
    host_stub::answer_message_box(GEMB_R::V_YES);
    ASSERT_TRUE(press(kClRemoveButton));
    EXPECT_FALSE(fs::exists(base / order[size_t(c.removed)]));
    EXPECT_EQ(list->GetItemCount(), c.count - 1);
    EXPECT_EQ(noticed().cacheName, c.chosen < 0 ? std::string() : order[size_t(c.chosen)]);
  }
}

// A cache folder that is a link to a folder elsewhere: the removal takes
// the link away, never what it leads to, and says so in the log.
TEST_F(CacheListWidgetTest, RemovingACacheFolderThatIsALinkRemovesTheLinkAlone) {
  const fs::path base = caches({"Cache 001"});
  const fs::path elsewhere = tmp / "elsewhere";
  write_file(elsewhere / "frame.bcf", 10);
  // The nested file shows whether a removal walked through the link: a recursive delete would
  // reach it even if it spared the top level.
  write_file(elsewhere / "sub" / "frame.bcf", 10);
  fs::create_directory_symlink(elsewhere, base / "Cache 002");
  set("caches", "Cache 002");
  std::vector<std::string> rows = names();
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows, (std::vector<std::string>{"Cache 001", "Cache 002"}));
  pick({"Cache 002"});
  host_stub::answer_message_box(GEMB_R::V_YES);
  LogMark mark;
  ASSERT_TRUE(press(kClRemoveButton));
  boost::system::error_code ec;
  // symlink_status looks at the link itself. A plain exists() would follow it and report on the
  // folder it leads to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "Cache 002", ec)));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "frame.bcf"));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "sub" / "frame.bcf"));
  EXPECT_EQ(names(), std::vector<std::string>{"Cache 001"});
  EXPECT_EQ(noticed().cacheName, "Cache 001");
  ASSERT_EQ(boxes().size(), 1u) << "only the question, no failure";
  EXPECT_TRUE(mark.contains("Removed the cache folder " + quoted_path((base / "Cache 002").string()) + ", a link to " +
                            quoted_path(elsewhere.string()) +
                            ": the link alone, the folder it leads to is left as it is"));
}

TEST_F(CacheListWidgetTest, RemoveAnsweredNoRemovesNothing) {
  const fs::path base = caches({"Cache 001"});
  set("caches", "Cache 001");
  host_stub::answer_message_box(GEMB_R::V_NO);
  // The press itself counts as handled even when the question is answered no, and a notice with
  // the unchanged name still follows.
  ASSERT_TRUE(press(kClRemoveButton));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].find(GeLoadString(10057).GetUtf8()), std::string::npos);
  EXPECT_TRUE(fs::exists(base / "Cache 001"));
  EXPECT_EQ(noticed().cacheName, "Cache 001");
}

TEST_F(CacheListWidgetTest, RemoveRacedAgainstALinkSwapNeverRemovesFilesOutsideTheCache) {
  constexpr int kTrials = 100;
  test_support::LinkSwapRace race(tmp / "outside");
  const fs::path base = tmp / "scenes" / "caches";
  const fs::path cache = base / "Cache 001";
  // The exchange is tried at two depths: a subfolder met while the removal is under way, and the
  // cache folder the removal starts from.
  for (const bool top : {false, true}) {
    SCOPED_TRACE(top ? "the cache folder swapped" : "a subfolder swapped");
    for (int trial = 0; trial < kTrials; ++trial) {
      // A trial may have deleted the cache or left the link under either name, so the whole base
      // is rebuilt before the next one.
      fs::remove_all(base);
      write_file(cache / "frame.bcf", 10);
      const fs::path folder = top ? cache : cache / "sub";
      const fs::path link = top ? base / "Cache 001 link" : cache / "sub link";
      race.plant(folder, link);
      set("caches", "Cache 001");
      host_stub::answer_message_box(GEMB_R::V_YES);
      // The order matters: the list is read and the answer queued while the folders are still, the
      // exchanging starts just before the press, and it is stopped before the outside files are
      // counted. The result of the press is not checked, since a removal that meets the link may
      // fail.
      race.start(folder, link);
      press(kClRemoveButton);
      race.stop();
      ASSERT_EQ(race.outside_files(), test_support::LinkSwapRace::kOutsideFiles) << "trial " << trial;
    }
  }
}

// A cache folder made on demand gets its marker inside the folder made: a
// thread exchanging the missing folder's name (or the missing first
// element of a name of two) with a link to an outside folder, the moment
// the folder is made, never leads the marker through the link to the
// outside folder's "CacheFolder.marker", a link to a user's file.
TEST_F(CacheListWidgetTest, AMarkerMadeOnDemandRacedAgainstALinkSwapNeverWritesThroughTheLink) {
  constexpr int kTrials = 200;
  const std::string kUserText = "the user's own text\n";
  const fs::path base = tmp / "scenes" / "caches";
  const fs::path user_file = tmp / "user.txt";
  auto read = [](const fs::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Relative and sorted, so two listings compare equal whenever the same entries exist. A link
  // below the folder is listed as one entry and not entered.
  auto listing = [](const fs::path& folder) {
    std::vector<std::string> out;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
      out.push_back(it->path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  test_support::MadeFolderRace race;
  // The marker link has to stand where the path would lead once the link is in place. With "sub"
  // exchanged, "sub/Cache 001" leads to "Cache 001" in the outside folder, so the marker link is
  // planted there. With a single element it stands directly in the outside folder.
  const struct {
    const char* name;     // the cache name
    const char* swapped;  // the element of it raced against the link
    const char* inside;   // where the outside folder's marker link stands
  } cases[] = {{"Cache 001", "Cache 001", ""}, {"sub/Cache 001", "sub", "Cache 001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outside = tmp / "outside" / c.swapped;
    fs::create_directories(outside / c.inside);
    fs::create_symlink(user_file, outside / c.inside / kCacheMarkerFile);
    const std::vector<std::string> outside_before = listing(outside);
    const fs::path folder = base / c.swapped, link = base / (std::string(c.swapped) + " link");
    int written_through = 0;
    long swaps = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      fs::remove_all(base);
      // The base exists beforehand and only the cache folder is missing, so the folder the race
      // waits for is made inside getCacheDir.
      fs::create_directories(base);
      fs::create_directory_symlink(outside, link);
      // The user's file is written anew for each trial, so one overwritten text is counted once
      // and not again in the trials after it.
      std::ofstream(user_file.string(), std::ios::binary) << kUserText;
      CacheList value;
      value.basePath = base.string();
      value.cacheName = c.name;
      race.start(folder, link);
      const std::string got = value.getCacheDir(doc, true, false);
      race.stop();
      // The path comes back whether the marker could be made or not, so the return value says
      // nothing about the race. The file and the listing are what decide.
      EXPECT_EQ(got, (base / c.name).string()) << "trial " << trial;
      ASSERT_EQ(race.error(), 0) << "the file system cannot exchange two names: " << std::strerror(race.error());
      swaps += race.swaps();
      // Counted and not asserted, so the final message tells how many trials out of 200 went
      // wrong.
      if (read(user_file) != kUserText) ++written_through;
      EXPECT_EQ(listing(outside), outside_before) << "trial " << trial;
    }
    EXPECT_EQ(written_through, 0) << "of " << kTrials << " trials wrote the user's file through the link";
    // The link was swapped in: the races were run.
    EXPECT_GT(swaps, 0);
  }
}

TEST_F(CacheListWidgetTest, LockedCacheFolderIsNeitherRenamedNorRemoved) {
  const fs::path base = caches({"Cache 001"});
  // An empty lock file is enough: its presence marks the folder as in use, not its content.
  write_file(base / "Cache 001" / vlx::SimulationCache::kLockFileName, 0);
  set("caches", "Cache 001");
  host_stub::answer_rename(std::string("Other"));
  ASSERT_TRUE(press(kClRenameButton));
  // The refusal of the rename has been shown by now, so the removal may bring up one box only, its
  // own refusal. The yes stays ready for a question that must not come, and the count of two boxes
  // below confirms it.
  host_stub::answer_message_box(GEMB_R::V_OK);
  host_stub::answer_message_box(GEMB_R::V_YES);
  ASSERT_TRUE(press(kClRemoveButton));
  EXPECT_TRUE(fs::exists(base / "Cache 001"));
  EXPECT_TRUE(host_stub::rename_dialogs().empty());  // refused before asking
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].rfind("Failed to rename cache folder\n\nCannot rename ", 0), 0u) << boxes()[0];
  EXPECT_EQ(boxes()[1].rfind("Failed to remove cache folder\n\nCannot remove ", 0), 0u) << boxes()[1];
  EXPECT_EQ(noticed().cacheName, "Cache 001");
}

TEST_F(CacheListWidgetTest, BrowsingTheBaseChoosesItsFirstCache) {
  const fs::path with = tmp / "with";
  fs::create_directories(with / "Cache 007");
  fs::create_directories(tmp / "without");
  set("caches", "Cache 001", "alt");

  host_stub::answer_file_select(with.string());
  ASSERT_TRUE(press(kClBaseBrowse));
  ASSERT_EQ(host_stub::file_selects().size(), 1u);
  // The dialog opens at the resolved base although that folder was never created in this test.
  EXPECT_EQ(host_stub::file_selects()[0].start, (tmp / "scenes" / "caches").string());
  EXPECT_EQ(noticed().basePath, with.string());
  EXPECT_EQ(noticed().cacheName, "Cache 007");
  EXPECT_EQ(list->selected().size(), 1u);

  host_stub::answer_file_select((tmp / "without").string());
  ASSERT_TRUE(press(kClBaseBrowse));
  EXPECT_EQ(noticed().cacheName, "");

  // With no answer queued the selection counts as cancelled, and the base of the browse before
  // stays.
  ASSERT_TRUE(press(kClBaseBrowse));  // cancelled
  EXPECT_EQ(noticed().basePath, (tmp / "without").string());

  host_stub::answer_file_select("/somewhere");
  ASSERT_TRUE(press(kClAlternateBrowse));
  EXPECT_EQ(noticed().alternateBasePath, "/somewhere");
  EXPECT_EQ(noticed().basePath, (tmp / "without").string());
}

// A cache folder that a running simulation writes is refused too.
struct CacheInUseTest : test_support::SimControlTest {};

TEST_F(CacheInUseTest, FolderOfARunningSimulationIsInUseUntilTheRunEnds) {
  BaseObject* op = add_container(400, 40.0);
  doc->SetActiveObject(op);
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  // Both conditions are needed: the run may be reported before its folder exists, and the checks
  // below need the folder's path to be real.
  ASSERT_TRUE(pump_until([&] { return window().simulation_running() && fs::exists(cache_folder()); }));
  EXPECT_TRUE(cache_folder_in_use(cache_folder().string()));
  // A neighbour in the same base is free, so the answer is about the single cache folder and not
  // about its base.
  EXPECT_FALSE(cache_folder_in_use((tmp / "Solvane Caches 001" / "Cache 002").string()));
  window().stop(true);
  // The folder counts as free only after the run has ended, so events are pumped until then before
  // asking again.
  ASSERT_TRUE(pump_until([&] { return run_ended(); }));
  EXPECT_FALSE(cache_folder_in_use(cache_folder().string()));
}

}  // namespace
