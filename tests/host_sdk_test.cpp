// The host stand-in as the plug-in relies on it: parameter containers and
// values with their integer reads of reals, file names, document clones
// through the plug-ins' CopyTo, host libraries, the registration recorder,
// host threads, the typed stream of scene files, object matrices and the
// lines of user areas.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/object/fluid_container.h"
#include "c4d.h"
#include "host_stub.h"
#include "host_widget_stub.h"

namespace {

// A minimal custom payload for GeData. Clone returns a new heap object with the same value, so a
// container copied through it shares no Note with its source.
struct Note : CustomDataType {
  explicit Note(int v) : value(v) {}
  CustomDataType* Clone() const override { return new Note(value); }
  int value;
};

TEST(HostContainer, TypedReadsTakeTheCallersDefaultForMissingOrOtherKinds) {
  BaseContainer bc(7);
  bc.SetInt32(1, 5);
  bc.SetFloat(2, 0.25);
  bc.SetString(3, String("text"));
  bc.SetBool(4, true);
  EXPECT_EQ(bc.GetInt32(1), 5);
  EXPECT_EQ(bc.GetFloat(1), 5.0);  // numbers read as any numeric kind
  // Id 9 was never set, so the caller's -3 comes back. The same holds when the id exists with a
  // kind that does not convert: id 1 is a number, so a string read gives "def", and id 3 is text,
  // so a float read gives 1.5.
  EXPECT_EQ(bc.GetInt32(9, -3), -3);
  EXPECT_EQ(bc.GetString(1, String("def")).GetUtf8(), "def");
  EXPECT_EQ(bc.GetFloat(3, 1.5), 1.5);
  EXPECT_TRUE(bc.GetBool(4));
  EXPECT_TRUE(bc.GetBool(9, true));
  EXPECT_NE(bc.GetDataPointer(2), nullptr);
  // The result tells whether the id was present, so the second removal of id 2 is false.
  EXPECT_TRUE(bc.RemoveData(2));
  EXPECT_EQ(bc.GetDataPointer(2), nullptr);
  EXPECT_FALSE(bc.RemoveData(2));

  BaseContainer sub;
  sub.SetInt32(10, 1);
  bc.SetContainer(5, sub);
  // GetContainerInstance must reach the stored container, not a copy: the 2 written through it has
  // to show in the later GetContainer(5). For an absent id it gives null, so other callers need a
  // check before using it.
  bc.GetContainerInstance(5)->SetInt32(10, 2);
  EXPECT_EQ(bc.GetContainer(5).GetInt32(10), 2);
  EXPECT_EQ(bc.GetContainerInstance(6), nullptr);

  bc.SetData(8, GeData(1234567, Note(1)));
  BaseContainer copy = bc;  // values are copied, custom ones too
  // The cast is valid only because the value was stored under type id 1234567 as a Note. Setting
  // the copy to 2 while the source still reads 1 proves that the two containers hold separate
  // objects.
  static_cast<Note*>(copy.GetDataPointer(8)->GetCustomDataType(1234567))->value = 2;
  EXPECT_EQ(static_cast<const Note*>(bc.GetCustomDataType(8, 1234567))->value, 1);
  EXPECT_EQ(bc.GetCustomDataType(8, 42), nullptr);  // another type id
  EXPECT_EQ(bc.GetDataPointer(8)->GetType(), 1234567);
}

// Integer reads of reals and wide integers as the host converts them:
// truncated toward zero and held to the integer's range, not a number as 0.
TEST(HostContainer, IntegerReadsOfRealsTruncateAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    GeData value;
    Int32 as32;
    Int64 as64;
    // Follows the truncated integer, not the real: 0.5 becomes 0 and so reads false.
    bool as_bool;
  };
  // The limits are tested after truncation: -2147483648.5 becomes -2147483648, which still fits 32
  // bits, while 2^40 is held to 2147483647 as Int32 and kept whole as Int64. The lowest values are
  // written as -max - 1 because a minus sign applies to a positive literal, and that literal would
  // not fit its type.
  const Case cases[] = {
      {GeData(2.7), 2, 2, true},
      {GeData(-2.7), -2, -2, true},
      {GeData(0.5), 0, 0, false},
      {GeData(1e30), 2147483647, 9223372036854775807, true},
      {GeData(-1e30), -2147483647 - 1, -9223372036854775807 - 1, true},
      {GeData(inf), 2147483647, 9223372036854775807, true},
      {GeData(-inf), -2147483647 - 1, -9223372036854775807 - 1, true},
      {GeData(nan), 0, 0, false},
      {GeData(2147483647.9), 2147483647, 2147483647, true},
      {GeData(-2147483648.5), -2147483647 - 1, -2147483648, true},
      {GeData(Int64(1) << 40), 2147483647, Int64(1) << 40, true},
      {GeData(-(Int64(1) << 40)), -2147483647 - 1, -(Int64(1) << 40), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.GetFloat());
    BaseContainer bc;
    bc.SetData(1, c.value);
    EXPECT_EQ(bc.GetInt32(1), c.as32);
    EXPECT_EQ(bc.GetInt64(1), c.as64);
    EXPECT_EQ(bc.GetBool(1), c.as_bool);
  }
}

// A user area of a dialog that draws the lines it is given in white.
struct LineArea : GeUserArea {
  // Ignores the rectangle passed in and draws all lines each time. The pen is set first because
  // the lines take its colour.
  void DrawMsg(Int32, Int32, Int32, Int32, const BaseContainer&) override {
    DrawSetPen(Vector(1.0, 1.0, 1.0));
    for (const auto& l : lines) DrawLine(l[0], l[1], l[2], l[3]);
  }
  // Each entry holds the two ends as x1, y1, x2, y2.
  std::vector<std::array<Int32, 4>> lines;
};
struct LineDialog : GeDialog {
  // The area is added under id 1000 before it is attached by that same id. A failed attachment
  // becomes the result of the layout.
  Bool CreateLayout() override {
    AddUserArea(1000, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
    return AttachUserArea(area, 1000, 0);
  }
  LineArea area;
};

// Lines from far outside an 8 x 6 area light only its pixels on the line,
// and as fast as lines inside it.
TEST(HostUserArea, LinesAreClippedToTheArea) {
  host_stub::reset();
  LineDialog dialog;
  ASSERT_TRUE(dialog.Open(DLG_TYPE::ASYNC, 0, -1, -1, 100, 100, 0));
  // Close to the Int32 limit of 2147483647. From -far to far is a span of 4000000000, which a
  // subtraction in 32 bits would overflow.
  constexpr Int32 far = 2000000000;
  struct Case {
    const char* name;
    std::array<Int32, 4> line;
    std::function<bool(int, int)> lit;
  };
  const Case cases[] = {
      {"across from far off on both sides", {-far, 3, far, 3}, [](int, int y) { return y == 3; }},
      {"from far below up to row 2", {5, far, 5, 2}, [](int x, int y) { return x == 5 && y >= 2; }},
      {"a diagonal from far off to far off", {-far / 2, -far / 2, far / 2, far / 2},
       [](int x, int y) { return x == y; }},
      {"wholly above the area", {-far, -10, far, -10}, [](int, int) { return false; }},
      {"inside the area", {1, 1, 6, 1}, [](int x, int y) { return y == 1 && x >= 1 && x <= 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog.area.lines = {c.line};
    // No redraw is requested here, so keep the lines assigned before this call and the pixels read
    // after it.
    dialog.area.host_set_size(8, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        uint8_t p[3];
        dialog.area.pixel(x, y, p);
        // One channel is enough because the pen is white. Checking all 48 pixels also catches
        // those lit off the line.
        EXPECT_EQ(p[0], c.lit(x, y) ? 255 : 0) << x << "," << y;
      }
  }
  dialog.Close();
  host_stub::reset();
}

TEST(HostFilename, PlusJoinsOneComponent) {
  // One separator stands between the parts whether neither, one or both bring it: "/plug/" and
  // "/res" give "/plug/res". An empty side adds none, so "" and "res" stay relative.
  const struct {
    const char *a, *b, *joined;
  } table[] = {{"/plug", "res", "/plug/res"},   {"/plug/", "/res", "/plug/res"}, {"/plug", "/res/icon.png", "/plug/res/icon.png"},
               {"", "res", "res"},             {"/plug", "", "/plug"},          {"/", "res", "/res"}};
  for (const auto& t : table) EXPECT_EQ((Filename(t.a) + Filename(t.b)).GetUtf8(), t.joined) << t.a << " + " << t.b;
  EXPECT_EQ(Filename("/a/b/c.png").GetDirectory().GetUtf8(), "/a/b");
  EXPECT_EQ(Filename("/a/b/c.png").GetFile().GetUtf8(), "c.png");
}

TEST(HostDocument, CloneCopiesTheSceneThroughThePluginsCopyTo) {
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  // Has to come before the Alloc of kFluidContainerId below, whose node data is read as a
  // C4DFluidContainer.
  ASSERT_TRUE(register_fluid_container());
  BaseDocument* doc = GetActiveDocument();
  doc->SetFps(25);
  doc->SetTime(BaseTime(12, 25));
  BaseObject* parent = BaseObject::Alloc(5140);
  doc->InsertObject(parent, nullptr);
  BaseObject* box = BaseObject::Alloc(kFluidContainerId);
  box->InsertUnder(parent);
  box->GetDataInstance()->SetFloat(1000, 2.5);
  // The stamp lives in the plug-in's node data rather than in the parameter container, so it tests
  // CopyTo, while the 2.5 at id 1000 tests the copied parameters.
  box->GetNodeData<C4DFluidContainer>()->set_clone_stamp(99);
  box->MakeTag(kVolumeTagId);
  doc->SetActiveObject(box);
  RenderData* rd = RenderData::Alloc();
  doc->InsertRenderData(rd);
  rd->InsertVideoPost(BaseVideoPost::Alloc(1234));

  auto* clone = static_cast<BaseDocument*>(doc->GetClone(COPYFLAGS::NONE, nullptr));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetFps(), 25);
  EXPECT_EQ(clone->GetTime(), BaseTime(12, 25));
  BaseObject* copy = clone->GetActiveObject();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, box);
  EXPECT_EQ(copy->GetDocument(), clone);
  // The parent link must lead to the clone's own parent object, not back into the source scene.
  EXPECT_EQ(copy->GetUp(), clone->GetFirstObject());
  EXPECT_EQ(copy->GetDataInstance()->GetFloat(1000), 2.5);
  EXPECT_EQ(copy->GetNodeData<C4DFluidContainer>()->clone_stamp(), 99u);
  EXPECT_NE(copy->GetTag(kVolumeTagId), nullptr);
  EXPECT_EQ(copy->GetTag(kVolumeTagId)->GetObject(), copy);
  ASSERT_NE(clone->GetActiveRenderData(), nullptr);
  EXPECT_NE(clone->GetActiveRenderData(), rd);
  ASSERT_NE(clone->GetActiveRenderData()->GetFirstVideoPost(), nullptr);
  EXPECT_EQ(clone->GetActiveRenderData()->GetFirstVideoPost()->GetType(), 1234);
  // The caller frees the clone. The source is checked afterwards, so damage done by the freeing
  // would show as well.
  BaseDocument::Free(clone);
  EXPECT_EQ(box->GetDocument(), doc);  // the source is untouched

  // Armed only after the successful clone, since it applies to the next one, which must then
  // return null.
  host_stub::fail_next("clone");
  EXPECT_EQ(doc->GetClone(COPYFLAGS::NONE, nullptr), nullptr);
}

TEST(HostHyperFile, ValuesReadBackByKindInOrder) {
  HyperFile hf;
  ASSERT_TRUE(hf.WriteInt32(7));
  ASSERT_TRUE(hf.WriteFloat32(0.5f));
  ASSERT_TRUE(hf.WriteString(String("name")));
  // A read of the wrong kind must fail without touching its output or consuming the value: this
  // stays 3.0, and the ReadInt32 below still gets the 7.
  Float64 wrong = 3.0;
  EXPECT_FALSE(hf.ReadFloat64(&wrong));  // an Int32 is next
  EXPECT_EQ(wrong, 3.0);
  Int32 i = 0;
  Float32 f = 0.f;
  String text;
  EXPECT_TRUE(hf.ReadInt32(&i));
  EXPECT_TRUE(hf.ReadFloat32(&f));
  EXPECT_TRUE(hf.ReadString(&text));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(text.GetUtf8(), "name");
  EXPECT_FALSE(hf.ReadInt32(&i));  // past the end
  HyperFile full;
  // One write is let through and the next fails. The refused value is not stored, which leaves one
  // in the list.
  full.fail_writes_after(1);
  EXPECT_TRUE(full.WriteBool(true));
  EXPECT_FALSE(full.WriteBool(true));
  EXPECT_EQ(full.values().size(), 1u);
}

TEST(HostObjectMatrix, GlobalMatrixComposesTheParents) {
  host_stub::reset();
  BaseDocument* doc = GetActiveDocument();
  BaseObject* parent = BaseObject::Alloc(5140);
  BaseObject* child = BaseObject::Alloc(5140);
  doc->InsertObject(parent, nullptr);
  doc->InsertObject(child, parent);
  Matrix turn;  // a quarter turn about z, moved to (10, 0, 0)
  turn.off = Vector(10, 0, 0);
  turn.v1 = Vector(0, 1, 0);
  turn.v2 = Vector(-1, 0, 0);
  parent->SetMg(turn);
  Matrix local;
  local.off = Vector(1, 2, 3);
  child->SetMl(local);
  // The child's offset (1, 2, 3) runs along the parent's axes: (10, 0, 0) + 1 * (0, 1, 0) + 2 *
  // (-1, 0, 0) + 3 * (0, 0, 1) = (8, 1, 3).
  EXPECT_EQ(child->GetMg().off, Vector(8, 1, 3));
  EXPECT_EQ(child->GetMg().v1, Vector(0, 1, 0));
  Matrix there;
  there.off = Vector(0, 0, 5);
  // Setting the global matrix must derive the local one through the parent's inverse. The offset
  // from the parent is (-10, 0, 5); measured along v1, v2 and v3 it is (0, 10, 5).
  child->SetMg(there);
  EXPECT_EQ(child->GetMg(), there);
  EXPECT_EQ(child->GetMl().off, Vector(0, 10, 5));
}

TEST(HostLibraries, InstallOnceAndLookUpWithAMinimumSize) {
  host_stub::reset();
  // Static because the host hands back these very addresses, which must stay valid while the
  // library is installed.
  static C4DLibrary table, other;
  // The refusal must not occupy id 500, or the next install would fail.
  EXPECT_FALSE(InstallLibrary(500, &table, 1, 4));  // smaller than the header
  ASSERT_TRUE(InstallLibrary(500, &table, 3, 88));
  EXPECT_FALSE(InstallLibrary(500, &other, 1, 88));  // the id is taken
  C4DLibrary* cache = nullptr;
  EXPECT_EQ(CheckLib(500, 88, &cache), &table);
  EXPECT_EQ(cache, &table);
  EXPECT_EQ(table.version, 3);
  // One byte more than the installed 88 is refused, and the cache that held the table is cleared,
  // so no caller goes on with a table that is too small.
  EXPECT_EQ(CheckLib(500, 89, &cache), nullptr);
  EXPECT_EQ(cache, nullptr);
  EXPECT_EQ(CheckLib(501, 0, nullptr), nullptr);
}

TEST(HostRegistrations, RecordedInOrderWithInjectedFailures) {
  host_stub::reset();
  host_stub::fail_registration("command", 2);
  EXPECT_TRUE(RegisterCommandPlugin(1, String("One"), 0, nullptr, String("help"), new CommandData));
  EXPECT_FALSE(RegisterCommandPlugin(2, String("Two"), 0, nullptr, String(), new CommandData));
  EXPECT_FALSE(RegisterCommandPlugin(3, String(), 0, nullptr, String(), new CommandData));  // no name
  // Refused calls are recorded too, in call order and with ok false: the second for the injected
  // failure, the third for its empty name.
  const auto& r = host_stub::registrations();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "One");
  EXPECT_EQ(r[0].help, "help");
  EXPECT_TRUE(r[0].ok);
  EXPECT_FALSE(r[1].ok);
  EXPECT_FALSE(r[2].ok);
}

TEST(HostThread, EndAsksMainToStopAndWaits) {
  struct Worker : C4DThread {
    // Atomic because the worker counts while the test's thread reads.
    std::atomic<int> loops{0};
    // The thread must end here, before loops and the overrides of this type are gone; a base
    // destructor would run too late. It also covers an early return from a failed ASSERT.
    ~Worker() override { End(true); }
    void Main() override {
      while (!TestBreak()) {
        loops.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const char* GetThreadName() override { return "worker"; }
  } w;
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.Start());  // running already
  while (w.loops.load() < 3) std::this_thread::yield();
  // Reached only after three loops, so End meets a Main that is really running and has to stop it
  // through TestBreak.
  w.End(true);
  EXPECT_FALSE(w.IsRunning());
  EXPECT_TRUE(w.TestBreak());
  // A thread that has ended can start again, even though its break request was still set just
  // before.
  ASSERT_TRUE(w.Start());  // again after the end
  w.End(true);
}

}  // namespace
