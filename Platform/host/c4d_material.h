#pragma once
// Stand-in of the host SDK: shaders, materials with their channels, and
// texture tags. A stand-in shader's colour is a function that the scene's
// author gives it; the shader records its render preparation, its release
// and what it was sampled with, so that callers can be checked.
#include <functional>
#include <map>
#include <memory>

#include "c4d_baseobject.h"
#include "c4d_gradient.h"

class VolumeData;

// What a shader is sampled with: the texture position p, normal n, delta
// d, the time t in seconds, the texture flags, the render's volume data and
// the filter's offset and scale.
struct ChannelData {
  Vector p;
  Vector n;
  Vector d;
  Float t = 0.0;
  Int32 texflag = 0;
  VolumeData* vd = nullptr;
  Float off = 0.0;
  Float scale = 1.0;
};

// Texture flags: the texture repeats outside [0, 1].
enum : Int32 { TEX_TILE = 1 };

enum class INITRENDERRESULT : Int32 { OK = 0, OUTOFMEMORY = -100, ASSETMISSING = -101, UNKNOWNERROR = -102 };

// Host type ids of materials and of the stand-in's shader.
enum : Int32 { Mmaterial = 5703, Xcolorfunction = 1023400 };

class BaseShader : public BaseList2D {
 public:
  using Colour = std::function<Vector(const ChannelData&)>;

  // A shader of the type (an instance of Xbase); black until given a colour.
  static BaseShader* Alloc(Int32 type = Xcolorfunction);
  static void Free(BaseShader*& s) {
    delete s;
    s = nullptr;
  }
  ~BaseShader() override;
  BaseShader* GetNext() const { return static_cast<BaseShader*>(GeListNode::GetNext()); }
  Bool IsInstanceOf(Int32 id) const override { return id == Xbase || id == GetType(); }

  INITRENDERRESULT InitRender(const InitRenderStruct& irs);
  void FreeRender();
  // The colour at cd; sampling outside InitRender .. FreeRender is counted
  // as a misuse and answers black.
  Vector Sample(ChannelData* cd);

  // --- Stand-in ---------------------------------------------------------------
  void set_colour(Colour f) { colour_ = std::move(f); }
  int init_count() const { return init_count_; }
  int free_count() const { return free_count_; }
  bool prepared() const { return prepared_; }
  BaseDocument* init_document() const { return init_doc_; }
  long sample_count() const { return sample_count_; }
  long unprepared_samples() const { return unprepared_samples_; }
  const ChannelData& last_sample() const { return last_; }

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  explicit BaseShader(Int32 type) : BaseList2D(type) {}
  Colour colour_;
  bool prepared_ = false;
  int init_count_ = 0;
  int free_count_ = 0;
  BaseDocument* init_doc_ = nullptr;
  long sample_count_ = 0;
  long unprepared_samples_ = 0;
  ChannelData last_;
};

class BaseMaterial;

// One channel of a material (colour, luminance, transparency, alpha, ...).
class BaseChannel {
 public:
  explicit BaseChannel(BaseMaterial* owner) : owner_(owner) {}
  // The channel's shader (a shader of its material's document); null when
  // it has none.
  BaseShader* GetShader() const;
  INITRENDERRESULT InitTexture(const InitRenderStruct& irs);
  void FreeTexture();

  // --- Stand-in ---------------------------------------------------------------
  void set_shader(BaseShader* shader) { shader_.SetLink(shader); }
  int init_count() const { return init_count_; }
  int free_count() const { return free_count_; }

 private:
  friend class BaseMaterial;
  BaseMaterial* owner_;
  BaseLink shader_;
  int init_count_ = 0;
  int free_count_ = 0;
};

// Material channel ids.
enum : Int32 { CHANNEL_COLOR = 0, CHANNEL_LUMINANCE = 1, CHANNEL_TRANSPARENCY = 2, CHANNEL_ALPHA = 7 };

class BaseMaterial : public BaseList2D {
 public:
  static BaseMaterial* Alloc(Int32 type = Mmaterial);
  static void Free(BaseMaterial*& m) {
    delete m;
    m = nullptr;
  }
  ~BaseMaterial() override;
  BaseMaterial* GetNext() const { return static_cast<BaseMaterial*>(GeListNode::GetNext()); }
  // Null for a channel the material does not have.
  BaseChannel* GetChannel(Int32 id);
  // Stand-in: gives the material the channel (or answers the one it has).
  BaseChannel* MakeChannel(Int32 id);

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  explicit BaseMaterial(Int32 type) : BaseList2D(type) {}
  std::map<Int32, std::unique_ptr<BaseChannel>> channels_;
};

// Parameters of a texture tag: the texture's offset and length along u and
// v, whether it tiles, and whether its tiles are mirrored (seamless).
enum : Int32 {
  TEXTURETAG_OFFSETX = 1000,
  TEXTURETAG_OFFSETY = 1001,
  TEXTURETAG_LENGTHX = 1002,
  TEXTURETAG_LENGTHY = 1003,
  TEXTURETAG_TILE = 1007,
  TEXTURETAG_SEAMLESS = 1008,
};

// A tag that puts a material on its object.
class TextureTag : public BaseTag {
 public:
  static TextureTag* Alloc() { return static_cast<TextureTag*>(BaseTag::Alloc(Ttexture)); }
  // The material, when it still exists in the tag's document.
  BaseMaterial* GetMaterial(Bool ignore_document = false) const;
  void SetMaterial(BaseMaterial* mat) { material_.SetLink(mat); }

 protected:
  friend class BaseTag;
  TextureTag() : BaseTag(Ttexture) {}
  void copy_data_to(BaseTag* dest) const override { static_cast<TextureTag*>(dest)->material_ = material_; }

 private:
  BaseLink material_;
};
