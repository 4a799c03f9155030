#pragma once
// Stand-in of the host SDK: documents, their render settings and video
// posts, and the host's documents (the renderer that calls the video posts
// is c4d_render.h).
#include <map>
#include <memory>
#include <vector>

#include "c4d_baseobject.h"
#include "c4d_render.h"

class BaseMaterial;
class BaseSceneHook;
class BaseThread;
class BaseVideoPost;
class RenderData;
class VolumeData;

enum class SAVEDOCUMENTFLAGS { NONE = 0, DONTADDTORECENTLIST = 1 };
// What an evaluation of the document is for.
enum class BUILDFLAGS { NONE = 0, INTERNALRENDERER = 2, EXTERNALRENDERER = 4 };
// Kinds of undo steps: a small change of an object's or tag's parameters.
enum class UNDOTYPE : Int32 { CHANGE_SMALL = 42 };

// Type ids of the host's own node kinds.
enum : Int32 { Tdocument = 1, Trenderdata = 2 };

class BaseDocument : public BaseList2D {
 public:
  static BaseDocument* Alloc() { return new BaseDocument; }
  static void Free(BaseDocument*& doc) {
    delete doc;
    doc = nullptr;
  }
  ~BaseDocument() override;

  BaseDocument* GetDocument() const override { return const_cast<BaseDocument*>(this); }

  BaseObject* GetFirstObject() const { return static_cast<BaseObject*>(objects_.GetDown()); }
  // Under `parent` (top level when null), after `pred` (first when null).
  void InsertObject(BaseObject* op, BaseObject* parent, BaseObject* pred = nullptr);
  BaseObject* GetActiveObject() const;
  void SetActiveObject(BaseObject* op) { active_object_ = op; }

  Int32 GetFps() const { return fps_; }
  void SetFps(Int32 fps) { fps_ = fps; }
  BaseTime GetTime() const { return time_; }
  // Moves the document to the time; the scene follows at the next
  // ExecutePasses.
  void SetTime(const BaseTime& t) { time_ = t; }
  // Evaluates the scene at the document's time: with `animation` every
  // object's animation runs (parents before children, in list order); with
  // `caches` every object's cache builders run (children before their
  // parents), so generators and deformed objects hold what they build at
  // that time. `bt` and `flags` are the host's (unused here). Always true.
  Bool ExecutePasses(BaseThread* bt, Bool animation, Bool expressions, Bool caches, BUILDFLAGS flags);
  // Stand-in: the number of ExecutePasses calls so far.
  Int32 execute_passes_count() const { return execute_count_; }
  BaseTime GetMinTime() const { return min_time_; }
  void SetMinTime(const BaseTime& t) { min_time_ = t; }
  BaseTime GetMaxTime() const { return max_time_; }
  void SetMaxTime(const BaseTime& t) { max_time_ = t; }
  // The preview range.
  BaseTime GetLoopMinTime() const { return loop_min_; }
  void SetLoopMinTime(const BaseTime& t) { loop_min_ = t; }
  BaseTime GetLoopMaxTime() const { return loop_max_; }
  void SetLoopMaxTime(const BaseTime& t) { loop_max_ = t; }

  RenderData* GetFirstRenderData() const;
  void InsertRenderData(RenderData* rd, RenderData* pred = nullptr);
  RenderData* GetActiveRenderData() const;
  void SetActiveRenderData(RenderData* rd) { active_render_ = rd; }

  BaseMaterial* GetFirstMaterial() const;
  // After `pred`, or first when none is given.
  void InsertMaterial(BaseMaterial* mat, BaseMaterial* pred = nullptr);

  // The document's scene hook of that id; null when it has none.
  BaseSceneHook* FindSceneHook(Int32 id) const;
  // Stand-in: the document takes the hook (replacing one of the same id).
  // Hooks are not copied into clones.
  void InsertSceneHook(BaseSceneHook* hook);

  // Stand-in: while the document is a clone being made, the copy of each
  // source node is noted; copy_of answers it (null for none).
  void record_copy(const BaseList2D* source, BaseList2D* copy) { copies_[source] = copy; }
  BaseList2D* copy_of(const BaseList2D* source) const {
    auto it = copies_.find(source);
    return it == copies_.end() ? nullptr : it->second;
  }

  Filename GetDocumentPath() const { return path_; }
  void SetDocumentPath(const Filename& path) { path_ = path; }

  // Undo: the steps added between StartUndo and EndUndo form one undo of
  // the user. The stand-in keeps every step with its group (1, 2, ...).
  Bool StartUndo();
  Bool AddUndo(UNDOTYPE type, void* data);
  Bool EndUndo();
  struct UndoStep {
    UNDOTYPE type;
    void* data;
    int group;
  };
  const std::vector<UndoStep>& undo_steps() const { return undo_steps_; }
  int undo_groups() const { return undo_groups_; }

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  BaseDocument();
  GeListHead objects_;
  GeListHead render_data_;
  GeListHead materials_;
  std::map<Int32, std::unique_ptr<BaseSceneHook>> hooks_;
  std::map<const BaseList2D*, BaseList2D*> copies_;
  Int32 execute_count_ = 0;
  BaseObject* active_object_ = nullptr;
  RenderData* active_render_ = nullptr;
  Int32 fps_ = 30;
  BaseTime time_, min_time_, max_time_{90, 30}, loop_min_, loop_max_{90, 30};
  Filename path_;
  std::vector<UndoStep> undo_steps_;
  int undo_groups_ = 0;
  bool undo_open_ = false;
};

class RenderData : public BaseList2D {
 public:
  static RenderData* Alloc() { return new RenderData; }
  ~RenderData() override;
  RenderData* GetNext() const { return static_cast<RenderData*>(GeListNode::GetNext()); }
  BaseVideoPost* GetFirstVideoPost() const;
  // After `pred`, or first when none is given.
  void InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred = nullptr);
  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  RenderData() : BaseList2D(Trenderdata), posts_(this) {}
  GeListHead posts_;
};

class BaseVideoPost : public BaseList2D {
 public:
  static BaseVideoPost* Alloc(Int32 type);
  ~BaseVideoPost() override;
  BaseVideoPost* GetNext() const { return static_cast<BaseVideoPost*>(GeListNode::GetNext()); }
  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  explicit BaseVideoPost(Int32 type) : BaseList2D(type) {}
};

// The host's active document; the host always has one.
BaseDocument* GetActiveDocument();
// Hands a document to the host, which owns it from then on.
void InsertBaseDocument(BaseDocument* doc);
void SetActiveDocument(BaseDocument* doc);
// Saves the document to a scene file (the stand-in records the call).
Bool SaveDocument(BaseDocument* doc, const Filename& name, SAVEDOCUMENTFLAGS flags, Int32 format);
