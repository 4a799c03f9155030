/*
 * Holds a document's objects, render settings and materials in three lists, each anchored by a
 * head that names the document as its owner. Membership is found by walking up to such a head,
 * which is how the active object and active render settings are checked when read. Evaluation
 * walks the object tree recursively, animation before caches. Cloning copies the lists first and
 * then carries the active choices over by position. Saving and undo mostly record what was asked
 * for.
 */
#include "c4d_basedocument.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "c4d_material.h"
#include "c4d_particles.h"
#include "host_state.h"
#include "host_stub.h"

namespace {

// Objects in depth-first order, parents before their children.
void flatten(BaseObject* op, std::vector<BaseObject*>& out) {
  // Siblings are handled by the loop and children by recursion: A with child B, followed by
  // sibling C, gives A, B, C. GetClone relies on this order being the same for source and copy.
  for (; op; op = op->GetNext()) {
    out.push_back(op);
    flatten(op->GetDown(), out);
  }
}

template <class T>
int index_of(const std::vector<T*>& list, const T* item) {
  // A null item also ends in -1, since the lists built here hold no null.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return int(i);
  return -1;
}

std::vector<RenderData*> render_list(const BaseDocument* d) {
  std::vector<RenderData*> out;
  for (RenderData* rd = d->GetFirstRenderData(); rd; rd = rd->GetNext()) out.push_back(rd);
  return out;
}

void delete_list(GeListHead& head) {
  while (GeListNode* n = head.GetDown()) {
    // Unlinking moves the head on to the next node, which advances the loop. It also means that
    // the node is in no document by the time its destructor runs.
    n->Remove();
    delete n;
  }
}

}  // namespace

BaseDocument::BaseDocument() : BaseList2D(Tdocument), objects_(this), render_data_(this), materials_(this) {}

BaseDocument::~BaseDocument() {
  free_plugin_data();
  delete_list(objects_);
  delete_list(render_data_);
  delete_list(materials_);
  hooks_.clear();
}

namespace {
void animate(BaseObject* op, BaseDocument& doc) {
  for (; op; op = op->GetNext()) {
    op->run_animation(doc);
    animate(op->GetDown(), doc);
  }
}

void build_caches(BaseObject* op, BaseDocument& doc) {
  for (; op; op = op->GetNext()) {
    // Recursing first lets a parent's builders find what its children have built.
    build_caches(op->GetDown(), doc);
    op->run_cache_builders(doc);
  }
}
}  // namespace

Bool BaseDocument::ExecutePasses(BaseThread*, Bool animation, Bool, Bool caches, BUILDFLAGS) {
  ++execute_count_;
  // Animation has to come first so that the caches are built from the state at the document's
  // time.
  if (animation) animate(GetFirstObject(), *this);
  if (caches) build_caches(GetFirstObject(), *this);
  return true;
}

BaseMaterial* BaseDocument::GetFirstMaterial() const { return static_cast<BaseMaterial*>(materials_.GetDown()); }

void BaseDocument::InsertMaterial(BaseMaterial* mat, BaseMaterial* pred) {
  // A predecessor that lies outside this document is ignored, and the material then goes first.
  insert_into(mat, &materials_, pred && pred->GetDocument() == this ? pred : nullptr);
}

BaseSceneHook* BaseDocument::FindSceneHook(Int32 id) const {
  auto it = hooks_.find(id);
  return it == hooks_.end() ? nullptr : it->second.get();
}

void BaseDocument::InsertSceneHook(BaseSceneHook* hook) {
  if (hook) hooks_[hook->GetType()].reset(hook);
}

void BaseDocument::InsertObject(BaseObject* op, BaseObject* parent, BaseObject* pred) {
  // When a predecessor is given it decides the place alone, and the parent is not looked at.
  insert_into(op, parent ? static_cast<GeListNode*>(parent) : &objects_, pred);
}

BaseObject* BaseDocument::GetActiveObject() const {
  // SetActiveObject stores its argument unchecked, so membership is tested here: an object taken
  // out of the document reads as null.
  return active_object_ && active_object_->GetDocument() == this ? active_object_ : nullptr;
}

RenderData* BaseDocument::GetFirstRenderData() const { return static_cast<RenderData*>(render_data_.GetDown()); }

void BaseDocument::InsertRenderData(RenderData* rd, RenderData* pred) {
  insert_into(rd, &render_data_, pred);
  // The first settings inserted become the active ones; later insertions leave the choice alone.
  if (rd && !active_render_) active_render_ = rd;
}

RenderData* BaseDocument::GetActiveRenderData() const {
  return active_render_ && active_render_->GetDocument() == this ? active_render_ : nullptr;
}

C4DAtom* BaseDocument::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  if (host_stub::detail::take_failure("clone")) return nullptr;
  auto* d = new BaseDocument;
  // Opened before the first copy, because copy_base_to notes each source and copy pair as it goes.
  // Failures are carried in ok instead of returning at once, so end_document_copy is reached on
  // every path from here.
  host_stub::detail::begin_document_copy(d);
  bool ok = copy_base_to(d, flags, trn);
  d->fps_ = fps_;
  d->time_ = time_;
  d->min_time_ = min_time_;
  d->max_time_ = max_time_;
  d->loop_min_ = loop_min_;
  d->loop_max_ = loop_max_;
  d->path_ = path_;
  // The first failing list stops the rest; finished_clone then deletes the partial copy with what
  // it already holds.
  ok = ok && clone_list(GetFirstObject(), &d->objects_, flags, trn) &&
       clone_list(GetFirstRenderData(), &d->render_data_, flags, trn) &&
       clone_list(GetFirstMaterial(), &d->materials_, flags, trn);
  host_stub::detail::end_document_copy();
  if (!finished_clone(d, ok)) return nullptr;
  // The copy's active object and render settings sit where the source's do.
  std::vector<BaseObject*> src, dst;
  // Both trees are flattened the same way, so an active object at index 2 of src maps to dst[2].
  // This depends on object clones keeping their children in order.
  flatten(GetFirstObject(), src);
  flatten(d->GetFirstObject(), dst);
  const int a = index_of(src, GetActiveObject());
  d->active_object_ = a >= 0 ? dst[size_t(a)] : nullptr;
  const int r = index_of(render_list(this), GetActiveRenderData());
  d->active_render_ = r >= 0 ? render_list(d)[size_t(r)] : nullptr;
  return d;
}

RenderData::~RenderData() {
  // Runs before the posts are deleted, so the plug-in's Free can still reach them.
  free_plugin_data();
  delete_list(posts_);
}

BaseVideoPost* RenderData::GetFirstVideoPost() const { return static_cast<BaseVideoPost*>(posts_.GetDown()); }

void RenderData::InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred) { insert_into(vp, &posts_, pred); }

C4DAtom* RenderData::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* rd = new RenderData;
  return finished_clone(rd, copy_base_to(rd, flags, trn) && clone_list(GetFirstVideoPost(), &rd->posts_, flags, trn));
}

BaseVideoPost* BaseVideoPost::Alloc(Int32 type) { return with_plugin_data(new BaseVideoPost(type)); }

BaseVideoPost::~BaseVideoPost() { free_plugin_data(); }

C4DAtom* BaseVideoPost::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  // Constructed directly and not through Alloc, so the plug-in's Init does not run; copy_base_to
  // makes the plug-in data and fills it through CopyTo.
  auto* vp = new BaseVideoPost(GetType());
  return finished_clone(vp, copy_base_to(vp, flags, trn));
}

BaseDocument* GetActiveDocument() { return host_stub::detail::active_document(); }

void InsertBaseDocument(BaseDocument* doc) { host_stub::detail::adopt_document(doc); }

void SetActiveDocument(BaseDocument* doc) { host_stub::detail::state().active_document = doc; }

Bool SaveDocument(BaseDocument* doc, const Filename& name, SAVEDOCUMENTFLAGS, Int32) {
  if (!doc || !name.IsPopulated()) return false;
  // Recorded before the file is opened, so a save that fails on disk still appears in the list.
  host_stub::detail::state().saved_documents.push_back({doc, name.GetUtf8()});
  if (!host_stub::detail::state().write_saved_documents) return true;
  // As the host writes a scene: by its path, whatever stands there.
  const int fd = ::open(name.GetUtf8().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string text = host_stub::kSavedDocumentText;
  // A partial write counts as failure and is not retried.
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // The close stands first in the condition so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && written;
}

Bool BaseDocument::StartUndo() {
  // Groups do not nest: a second start is refused until EndUndo.
  if (undo_open_) return false;
  undo_open_ = true;
  ++undo_groups_;
  return true;
}

Bool BaseDocument::AddUndo(UNDOTYPE type, void* data) {
  if (!undo_open_ || !data) return false;
  // The step takes the number of the open group: two steps in the first group and one in the
  // second are stamped 1, 1, 2. A group without steps still uses up its number.
  undo_steps_.push_back({type, data, undo_groups_});
  return true;
}

Bool BaseDocument::EndUndo() {
  if (!undo_open_) return false;
  undo_open_ = false;
  return true;
}
