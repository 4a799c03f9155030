/*
 * Links nodes into trees through parent, child and sibling pointers, and ties their lifetime to
 * plug-in data and to a host-wide set of live nodes. Insertions detach the node and then pass its
 * new neighbours to link. BaseList2D enters itself in the live set when constructed and leaves it
 * when destroyed, and BaseLink consults that set before touching its target. Copying runs through
 * copy_base_to, which fills a new node step by step and lets the plug-in's CopyTo finish it.
 */
#include "c4d_baselist.h"

#include "c4d_animation.h"
#include "c4d_basedocument.h"
#include "c4d_material.h"
#include "host_state.h"

Bool C4DAtom::Message(Int32, void*) { return true; }

Bool GeListNode::Message(Int32 type, void* data) {
  NodeData* d = GetNodeData();
  return d ? d->Message(this, type, data) : true;
}

GeListNode::~GeListNode() {
  while (GeListNode* c = down_) {
    // Detached first, so the child's destructor no longer reaches this half-destroyed parent.
    c->Remove();
    delete c;
  }
  // Closes the gap between the siblings when a node is deleted while still in a list.
  Remove();
}

// Type 0 marks a list head, which is hidden from callers; list_parent returns it.
GeListNode* GeListNode::GetUp() const { return up_ && up_->GetType() != 0 ? up_ : nullptr; }

GeListNode* GeListNode::GetDownLast() const {
  GeListNode* c = down_;
  while (c && c->next_) c = c->next_;
  return c;
}

// Expects a detached node. Without a predecessor the node becomes the parent's first child: under
// P with first child A, P's down_ and A's pred_ both end up pointing here.
void GeListNode::link(GeListNode* parent, GeListNode* pred, GeListNode* next) {
  up_ = parent;
  pred_ = pred;
  next_ = next;
  if (pred)
    pred->next_ = this;
  else if (parent)
    parent->down_ = this;
  if (next) next->pred_ = this;
}

void GeListNode::InsertUnder(GeListNode* parent) {
  if (!parent || parent == this) return;
  // Has to precede the read of parent->down_ below: if this node is already the first child, down_
  // would otherwise be the node itself and it would be linked to itself.
  Remove();
  link(parent, nullptr, parent->down_);
}

void GeListNode::InsertUnderLast(GeListNode* parent) {
  if (!parent || parent == this) return;
  Remove();
  link(parent, parent->GetDownLast(), nullptr);
}

void GeListNode::InsertBefore(GeListNode* next) {
  if (!next || next == this) return;
  // The neighbours are read after this, so a node that already stood before next does not become
  // its own predecessor.
  Remove();
  link(next->up_, next->pred_, next);
}

void GeListNode::InsertAfter(GeListNode* pred) {
  if (!pred || pred == this) return;
  Remove();
  link(pred->up_, pred, pred->next_);
}

void GeListNode::Remove() {
  // A node without a predecessor is its parent's first child, so the parent's pointer moves on
  // instead. The node's own children stay attached to it.
  if (pred_)
    pred_->next_ = next_;
  else if (up_ && up_->down_ == this)
    up_->down_ = next_;
  if (next_) next_->pred_ = pred_;
  up_ = pred_ = next_ = nullptr;
}

BaseDocument* GeListNode::GetDocument() const {
  const GeListNode* n = this;
  while (n->up_) n = n->up_;
  // The topmost node answers: a list head asks its owner, which may climb further, as from a
  // shader to its node to the document. The test for this node itself ends the recursion for a
  // detached one.
  return n == this ? nullptr : n->GetDocument();
}

void GeListNode::set_node_data(std::unique_ptr<NodeData> data) { data_ = std::move(data); }

BaseDocument* GeListHead::GetDocument() const { return owner_ ? owner_->GetDocument() : nullptr; }

Bool Description::LoadDescription(const String& name) {
  if (name.IsEmpty()) return false;
  resource_ = name.GetUtf8();
  // Only the resource's entries are reset; defaults and added parameters stay. A name not among
  // the known descriptions still loads, with no entries.
  entries_.clear();
  const auto& known = host_stub::detail::state().descriptions;
  if (auto it = known.find(resource_); it != known.end())
    for (Int32 id : it->second) entries_[id] = BaseContainer(id);
  return true;
}

Bool Description::LoadDescription(Int32 type) {
  const host_stub::detail::PluginClass* c = host_stub::detail::plugin_class(type);
  return c && LoadDescription(String::FromUtf8(c->description));
}

BaseContainer* Description::GetParameterI(const DescID& id, void*) {
  auto it = entries_.find(id.GetId());
  return it == entries_.end() ? nullptr : &it->second;
}

Bool NodeData::Message(GeListNode*, Int32 type, void*) {
  host_stub::detail::state().default_messages.push_back(type);
  return host_stub::detail::state().default_message_answer;
}

void BaseList2D::SetDirty(DIRTYFLAGS flags) {
  if (Int32(flags) & Int32(DIRTYFLAGS::MATRIX)) ++dirty_matrix_;
  if (Int32(flags) & Int32(DIRTYFLAGS::DATA)) ++dirty_data_;
}

UInt32 BaseList2D::GetDirty(DIRTYFLAGS flags) const {
  // Compares the whole value, so a combination of flags reads 0, whereas SetDirty counts up both
  // for a combination.
  return flags == DIRTYFLAGS::MATRIX ? dirty_matrix_ : (flags == DIRTYFLAGS::DATA ? dirty_data_ : 0);
}

BaseList2D::BaseList2D(Int32 type) : GeListNode(type) { host_stub::detail::state().live_nodes.insert(this); }

BaseList2D::~BaseList2D() {
  free_plugin_data();
  host_stub::detail::state().live_nodes.erase(this);
}

void BaseList2D::free_plugin_data() {
  // Free is called while the data is still attached to the node. Taking the data leaves the
  // pointer null, so the repeated call from the base destructor does nothing.
  if (NodeData* d = GetNodeData()) d->Free(this);
  take_node_data().reset();
}

int BaseList2D::make_plugin_data() {
  const host_stub::detail::PluginClass* pc = host_stub::detail::plugin_class(GetType());
  if (!pc || !pc->allocator) return 0;
  std::unique_ptr<NodeData> d(pc->allocator());
  if (!d) return -1;
  // Set before Init or CopyTo is called, so the plug-in can use Get() in them.
  d->node_ = this;
  set_node_data(std::move(d));
  return 1;
}

Bool BaseList2D::attach_plugin_data() {
  const int made = make_plugin_data();
  // A type without a plug-in allocator counts as success. When Init refuses, the data is already
  // attached, so deleting the node still calls the plug-in's Free.
  return made == 0 || (made == 1 && GetNodeData()->Init(this));
}

BaseShader* BaseList2D::GetFirstShader() const { return static_cast<BaseShader*>(shaders_.GetDown()); }

void BaseList2D::InsertShader(BaseShader* shader, BaseShader* pred) {
  // A predecessor from another node's shader list is ignored, and the shader goes first.
  insert_into(shader, &shaders_, pred && pred->list_parent() == &shaders_ ? pred : nullptr);
}

CTrack* BaseList2D::FindCTrack(const DescID& id) const {
  // Only the first level of the id is compared, so ids that differ in a deeper level find the same
  // track.
  for (const auto& t : tracks_)
    if (t->GetDescriptionID().GetId() == id.GetId()) return t.get();
  return nullptr;
}

void BaseList2D::InsertTrackSorted(CTrack* track) {
  if (!track) return;
  std::unique_ptr<CTrack> owned(track);
  for (auto& t : tracks_)
    if (t->GetDescriptionID().GetId() == track->GetDescriptionID().GetId()) {
      // The new track takes the old one's place and the old one is deleted, which ends pointers to
      // it from FindCTrack.
      t = std::move(owned);
      return;
    }
  tracks_.push_back(std::move(owned));
}

Bool BaseList2D::copy_base_to(BaseList2D* dest, COPYFLAGS flags, AliasTrans* trn) const {
  dest->data_ = data_;
  dest->name_ = name_;
  dest->bits_ = bits_;
  dest->tracks_.clear();
  for (const auto& t : tracks_) dest->tracks_.push_back(std::make_unique<CTrack>(*t));
  host_stub::detail::note_copy(this, dest);
  // Shaders are cloned before the plug-in data, so CopyTo finds the container, tracks and shaders
  // of dest in place.
  if (!clone_list(GetFirstShader(), &dest->shaders_, flags, trn)) return false;
  const NodeData* src = GetNodeData();
  if (!src) return true;
  // The data made for dest has not been through Init, so CopyTo must set up what it needs. A
  // result of 0 fails here, since the source does have plug-in data.
  return dest->make_plugin_data() == 1 && src->CopyTo(dest->GetNodeData(), this, dest, flags, trn);
}

Bool BaseList2D::clone_list(const GeListNode* first, GeListNode* parent, COPYFLAGS flags, AliasTrans* trn) {
  for (const GeListNode* n = first; n; n = n->GetNext()) {
    const auto* node = dynamic_cast<const BaseList2D*>(n);
    auto* copy = node ? dynamic_cast<GeListNode*>(node->GetClone(flags, trn)) : nullptr;
    // Clones appended before a failure stay under the parent and go when it is deleted.
    if (!copy) return false;
    copy->InsertUnderLast(parent);
  }
  return true;
}

void insert_into(GeListNode* node, GeListNode* parent, GeListNode* pred) {
  if (!node) return;
  if (pred)
    node->InsertAfter(pred);
  else
    node->InsertUnder(parent);
}

BaseList2D* BaseLink::GetLink(const BaseDocument* doc) const {
  if (!target_) return nullptr;
  // Looks up the address without dereferencing it, as the target may be gone;
  // target_->GetDocument() below is reached only for a live node.
  const bool live = host_stub::detail::state().live_nodes.count(target_) != 0;
  if (live && (!doc || target_->GetDocument() == doc)) return const_cast<BaseList2D*>(target_);
  // The target's copy in a clone of its document.
  BaseList2D* copy = doc ? doc->copy_of(target_) : nullptr;
  // Suppose a link to a node of document A was copied into its clone B. GetLink(B) finds the
  // target missing or lying in A, and answers with the copy noted in B, provided that copy still
  // exists and is still in B.
  return copy && host_stub::detail::state().live_nodes.count(copy) && copy->GetDocument() == doc ? copy : nullptr;
}
