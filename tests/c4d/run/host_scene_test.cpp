// The host stand-in's scene as the scene sources rely on it: evaluation by
// scripts in the host's order, caches and their parents, selections read
// as segments, and a document clone whose links find the copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scene_support.h"

namespace {

using namespace test_support;

// Each case builds a small scene in the fixture's document and compares results as whole lists or
// as node identities. The evaluation case has its callbacks append to one shared list of strings,
// so a single comparison covers both the passes and their order. The selection case needs no scene
// at all. The clone case sets up links of several kinds, copies the document, and then follows
// each link again from the copy's side.
class HostSceneTest : public SceneTest {};

TEST_F(HostSceneTest, EvaluationAnimatesParentsFirstAndBuildsCachesChildrenFirst) {
  std::vector<std::string> order;
  BaseObject* a = add(Onull, "A");
  BaseObject* b = add(Onull, "B", a);
  BaseObject* c = add(Onull, "C");
  for (BaseObject* o : {a, b, c}) {
    // The name is captured by value because this local ends with its loop turn, while the
    // callbacks run later, inside ExecutePasses. The list outlives that call, so a reference to it
    // is enough.
    const std::string name = o->GetName().GetUtf8();
    o->SetAnimation([&order, name](BaseObject&, BaseDocument& d) {
      order.push_back("animate " + name + " at " + std::to_string(int(d.GetTime().Get() * 24)));
    });
    o->SetCacheBuilder([&order, name](BaseObject&, BaseDocument&) {
      order.push_back("build " + name);
      return BaseObject::Alloc(Opolygon);
    });
  }
  doc->SetTime(BaseTime(2, 24));
  EXPECT_TRUE(doc->ExecutePasses(nullptr, true, true, true, BUILDFLAGS::NONE));
  // All animation comes before the first build. A precedes its child B when animating but follows
  // it when building, and C, the later sibling of A, comes last in both.
  EXPECT_EQ(order, (std::vector<std::string>{"animate A at 2", "animate B at 2", "animate C at 2", "build B", "build A",
                                             "build C"}));
  // A cache's objects know the object that holds it, and its document.
  BaseObject* cache = b->GetCache();
  ASSERT_NE(cache, nullptr);
  BaseObject* inner = BaseObject::Alloc(Opolygon);
  // The new object goes below the cache's root, so finding b from it means climbing past the root.
  // b itself lies in no cache and answers null.
  inner->InsertUnderLast(cache);
  EXPECT_EQ(inner->GetCacheParent(), b);
  EXPECT_EQ(inner->GetDocument(), doc);
  EXPECT_EQ(b->GetCacheParent(), nullptr);
  EXPECT_EQ(doc->execute_passes_count(), 1);
}

TEST_F(HostSceneTest, ASelectionReadsAsSegmentsCutToTheirLimit) {
  BaseSelect s;
  for (Int32 i : {7, 2, 3, 4, 9, 10}) s.Select(i);
  Int32 a = 0, b = 0;
  std::vector<std::pair<Int32, Int32>> segments;
  // The limit of 10 is exclusive: the run 9 to 10 is cut to 9 alone. The loop ends at segment 3,
  // where GetRange answers false.
  for (Int32 seg = 0; s.GetRange(seg, 10, &a, &b); ++seg) segments.emplace_back(a, b);
  EXPECT_EQ(segments, (std::vector<std::pair<Int32, Int32>>{{2, 4}, {7, 7}, {9, 9}}));
  EXPECT_EQ(s.GetSegments(), 3);
}

TEST_F(HostSceneTest, AClonedDocumentsLinksFindTheCopies) {
  PolygonObject* op = quad_and_triangle("P");
  insert_last(op, nullptr);
  op->SetCache(quad_and_triangle("cache"));
  BaseMaterial* mat = BaseMaterial::Alloc();
  doc->InsertMaterial(mat);
  BaseShader* colour = BaseShader::Alloc();
  mat->InsertShader(colour);
  mat->MakeChannel(CHANNEL_COLOR)->set_shader(colour);
  static_cast<TextureTag*>(op->MakeTag(Ttexture))->SetMaterial(mat);
  BaseTag* emitter = tag(op);
  BaseShader* texture = BaseShader::Alloc();
  emitter->InsertShader(texture);
  // This link sits in the tag's own container and, unlike the material's channel, points to a
  // shader that the tag itself holds.
  emitter->GetDataInstance()->SetLink(kVolumeTagTexture, texture);

  BaseDocument* clone = static_cast<BaseDocument*>(doc->GetClone(COPYFLAGS::NONE, nullptr));
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<PolygonObject*>(clone->GetFirstObject());
  ASSERT_EQ(copy->GetType(), Opolygon);
  EXPECT_EQ(copy->GetPointCount(), 5);
  EXPECT_EQ(copy->GetPolygonR()[1], CPolygon(1, 4, 2));
  ASSERT_NE(copy->GetCache(), nullptr);
  EXPECT_EQ(copy->GetCache()->GetCacheParent(), copy);
  BaseMaterial* mat_copy = static_cast<TextureTag*>(copy->GetTag(Ttexture))->GetMaterial();
  ASSERT_NE(mat_copy, nullptr);
  EXPECT_NE(mat_copy, mat);
  EXPECT_EQ(mat_copy->GetDocument(), clone);
  BaseShader* colour_copy = mat_copy->GetChannel(CHANNEL_COLOR)->GetShader();
  ASSERT_NE(colour_copy, nullptr);
  EXPECT_EQ(colour_copy->GetDocument(), clone);
  // The link is resolved against the clone, so it must lead to the shader under the copied tag and
  // not to the source's.
  BaseList2D* texture_copy = copy->GetTag(kVolumeTagId)->GetDataInstance()->GetLink(kVolumeTagTexture, clone, Xbase);
  ASSERT_NE(texture_copy, nullptr);
  EXPECT_NE(texture_copy, texture);
  // The source's links still find the source's nodes.
  EXPECT_EQ(emitter->GetDataInstance()->GetLink(kVolumeTagTexture, doc, Xbase), texture);
  BaseDocument::Free(clone);
}

}  // namespace
