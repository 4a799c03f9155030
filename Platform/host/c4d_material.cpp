/*
 * Models shaders, material channels and texture tags with links and counters in place of real
 * rendering. A shader gives its colour only between InitRender and FreeRender. A material owns its
 * channels, while channels and tags merely link to their shader or material and look it up on each
 * request.
 */
#include "c4d_material.h"

#include "c4d_basedocument.h"

BaseShader* BaseShader::Alloc(Int32 type) { return with_plugin_data(new BaseShader(type)); }

BaseShader::~BaseShader() { free_plugin_data(); }

INITRENDERRESULT BaseShader::InitRender(const InitRenderStruct& irs) {
  ++init_count_;
  init_doc_ = irs.doc;
  prepared_ = true;
  return INITRENDERRESULT::OK;
}

void BaseShader::FreeRender() {
  ++free_count_;
  prepared_ = false;
}

Vector BaseShader::Sample(ChannelData* cd) {
  ++sample_count_;
  if (!cd) return Vector();
  // Recorded before the preparation check, so a misused sample can be inspected too; a null cd is
  // counted but leaves the last record alone.
  last_ = *cd;
  if (!prepared_) {
    ++unprepared_samples_;
    return Vector();
  }
  return colour_ ? colour_(*cd) : Vector();
}

C4DAtom* BaseShader::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* s = new BaseShader(GetType());
  // Only the colour function is carried over here; the clone starts unprepared with its counters
  // at zero.
  s->colour_ = colour_;
  return finished_clone(s, copy_base_to(s, flags, trn));
}

BaseShader* BaseChannel::GetShader() const {
  return static_cast<BaseShader*>(shader_.GetLink(owner_ ? owner_->GetDocument() : nullptr));
}

INITRENDERRESULT BaseChannel::InitTexture(const InitRenderStruct&) {
  ++init_count_;
  return INITRENDERRESULT::OK;
}

void BaseChannel::FreeTexture() { ++free_count_; }

BaseMaterial* BaseMaterial::Alloc(Int32 type) { return with_plugin_data(new BaseMaterial(type)); }

BaseMaterial::~BaseMaterial() { free_plugin_data(); }

BaseChannel* BaseMaterial::GetChannel(Int32 id) {
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}

BaseChannel* BaseMaterial::MakeChannel(Int32 id) {
  // Indexing creates an empty entry for a new id, which the next line fills; an existing channel
  // is kept.
  std::unique_ptr<BaseChannel>& c = channels_[id];
  if (!c) c = std::make_unique<BaseChannel>(this);
  return c.get();
}

C4DAtom* BaseMaterial::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* m = new BaseMaterial(GetType());
  // Each new channel belongs to the clone but takes over the same shader link.
  for (const auto& [id, c] : channels_) m->MakeChannel(id)->shader_ = c->shader_;
  return finished_clone(m, copy_base_to(m, flags, trn));
}

BaseMaterial* TextureTag::GetMaterial(Bool ignore_document) const {
  return static_cast<BaseMaterial*>(material_.GetLink(ignore_document ? nullptr : GetDocument()));
}
