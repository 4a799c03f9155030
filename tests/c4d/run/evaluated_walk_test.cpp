// The walk of an object's hierarchy as the host evaluated it, on small
// hand-built scenes: deform caches before caches, consumed inputs not
// reported, disabled objects hiding their subtree, early stops and the
// context handed down.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scene_support.h"

namespace {

using namespace test_support;

constexpr Int32 kGenerator = 1019000;  // any object kind the walk does not know
constexpr Int32 kDeformer = 1019001;

// One scene with the trace the walk must leave on it. `entered` lists the calls of the enter
// callback and `visited` those of the visit callback, each in call order, so a wrong order fails
// as surely as a missing object.
struct WalkCase {
  const char* name;
  // Builds the scene in the document; answers where the walk starts.
  std::function<BaseObject*(SceneTest&)> build;
  std::vector<std::string> entered;
  // Visits as "name" or "name@context".
  std::vector<std::string> visited;
  // The table fills these last four by position. Three of them are plain strings, so swapping two
  // would still compile while turning, say, a visit stop into an enter stop.
  bool result = true;
  const char* stop_visit_at = nullptr;
  const char* stop_enter_at = nullptr;
  const char* context_from = nullptr;  // enter sets the context to this object
};

// The object is left outside the document, unlike one made with `add`, so that it can be hung in
// as a cache or under one.
BaseObject* named(Int32 type, const char* name) {
  BaseObject* op = BaseObject::Alloc(type);
  op->SetName(String(name));
  return op;
}

// A null object reads "-", which is how a visit without a context shows up: "N@-".
std::string name_of(const BaseObject* op) { return op ? op->GetName().GetUtf8() : std::string("-"); }

class WalkTest : public SceneTest {};

TEST_F(WalkTest, ReportsWhatTheHostEvaluated) {
  const WalkCase cases[] = {
      {"a plain polygon object is entered and visited once",
       [](SceneTest& s) { return s.add(Opolygon, "P"); }, {"P"}, {"P"}},
      {"a disabled generator hides its polygon children",
       [](SceneTest& s) {
         BaseObject* g = s.add(kGenerator, "G");
         s.add(Opolygon, "P1", g);
         s.add(Opolygon, "P2", g);
         g->SetDeformMode(false);
         return g;
       },
       {}, {}},
      {"a deformed object is seen through its deformed copy, and the deformer is a leaf",
       [](SceneTest& s) {
         BaseObject* p = s.add(Opolygon, "P");
         // P is entered but not visited: its deformed copy P' stands in for it. The deformer D
         // below it is still walked as a child and, having no caches, is reported itself.
         p->SetDeformCache(named(Opolygon, "P'"));
         s.add(kDeformer, "D", p);
         return p;
       },
       {"P", "P'", "D"}, {"P'", "D"}},
      {"a generator is seen through its cache; its consumed child is not reported",
       [](SceneTest& s) {
         BaseObject* g = s.add(kGenerator, "G");
         BaseObject* cache = named(Opolygon, "A");
         named(Opolygon, "B")->InsertUnderLast(cache);
         g->SetCache(cache);
         // The bit marks X as an input the generator has used up. X is still entered, as it may
         // have caches to walk into, but not visited; otherwise its polygons would count beside
         // those of A and B.
         s.add(Opolygon, "X", g)->SetBit(BIT_CONTROLOBJECT);
         return g;
       },
       {"G", "A", "B", "X"}, {"A", "B"}},
      {"a consumed input with a cache of its own is walked into",
       [](SceneTest& s) {
         BaseObject* g = s.add(kGenerator, "G");
         g->SetCache(named(Opolygon, "GC"));
         BaseObject* x = s.add(kGenerator, "X", g);
         x->SetBit(BIT_CONTROLOBJECT);
         x->SetCache(named(Opolygon, "XC"));
         return g;
       },
       {"G", "GC", "X", "XC"}, {"GC", "XC"}},
      {"the deform cache wins over the cache",
       [](SceneTest& s) {
         BaseObject* g = s.add(kGenerator, "G");
         g->SetCache(named(Opolygon, "C"));
         // With both caches set, C must not even be entered, since it is the same object before
         // deformation.
         g->SetDeformCache(named(Opolygon, "D"));
         return g;
       },
       {"G", "D"}, {"D"}},
      {"a visit that answers false ends the walk at once",
       [](SceneTest& s) {
         // N has no cache and is visited before its children. The stop at P1 then keeps P2 from
         // being entered, and the walk itself answers false.
         BaseObject* n = s.add(Onull, "N");
         s.add(Opolygon, "P1", n);
         s.add(Opolygon, "P2", n);
         return n;
       },
       {"N", "P1"}, {"N", "P1"}, false, "P1"},
      {"an enter that answers false ends the walk before the object's caches and children",
       [](SceneTest& s) {
         BaseObject* n = s.add(Onull, "N");
         BaseObject* g = s.add(kGenerator, "G", n);
         // C and P prove the stop: C lies in G's own cache and P is G's next sibling, and neither
         // may be entered.
         g->SetCache(named(Opolygon, "C"));
         s.add(Opolygon, "P", n);
         return n;
       },
       {"N", "G"}, {"N"}, false, nullptr, "G"},
      {"the starting object's siblings are not walked",
       [](SceneTest& s) {
         BaseObject* p1 = s.add(Opolygon, "P1");
         s.add(Opolygon, "P2");
         return p1;
       },
       {"P1"}, {"P1"}},
      {"a context set by enter reaches the object's caches and children, not its siblings",
       [](SceneTest& s) {
         // N is visited before A sets the context, hence "N@-". AC and B lie below A and get it; C
         // comes after A under the same parent and must be back at "-".
         BaseObject* n = s.add(Onull, "N");
         BaseObject* a = s.add(kGenerator, "A", n);
         a->SetCache(named(Opolygon, "AC"));
         s.add(Opolygon, "B", a);
         s.add(Opolygon, "C", n);
         return n;
       },
       {"N", "A", "AC", "B", "C"}, {"N@-", "AC@A", "B@A", "C@-"}, true, nullptr, nullptr, "A"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once for the whole test, not once a row, so the loop calls it again before
    // each scene is built.
    SetUp();
    BaseObject* start = c.build(*this);
    std::vector<std::string> entered, visited;
    const bool with_context = c.context_from != nullptr;
    const bool result = iterate_scene_graph(
        start, nullptr,
        [&](BaseObject* op, BaseObject*& context) {
          // Recorded before the answer is worked out, so an object whose enter stops the walk
          // still appears in `entered`.
          entered.push_back(name_of(op));
          // Enter takes the context by reference and may replace it for what lies below; visit
          // gets it by value and can only read it.
          if (c.context_from && name_of(op) == c.context_from) context = op;
          return !(c.stop_enter_at && name_of(op) == c.stop_enter_at);
        },
        [&](BaseObject* op, BaseObject* context) {
          visited.push_back(with_context ? name_of(op) + "@" + name_of(context) : name_of(op));
          return !(c.stop_visit_at && name_of(op) == c.stop_visit_at);
        });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(entered, c.entered);
    EXPECT_EQ(visited, c.visited);
  }
}

}  // namespace
