#pragma once
// Stand-in of the host SDK: camera objects (Ocamera), as the host's views
// and render settings use them.
#include "c4d_baseobject.h"

enum : Int32 { Ocamera = 5103 };

class CameraObject : public BaseObject {
 public:
  static CameraObject* Alloc() { return static_cast<CameraObject*>(BaseObject::Alloc(Ocamera)); }

  // The focal length and the aperture (film) width, in millimetres.
  Float GetFocus() const { return focus_; }
  void SetFocus(Float focus) { focus_ = focus; }
  Float GetAperture() const { return aperture_; }
  void SetAperture(Float aperture) { aperture_ = aperture; }

 protected:
  friend class BaseObject;
  CameraObject() : BaseObject(Ocamera) {}
  void copy_object_data_to(BaseObject* dest) const override {
    auto* d = static_cast<CameraObject*>(dest);
    d->focus_ = focus_;
    d->aperture_ = aperture_;
  }

 private:
  Float focus_ = 36.0;
  Float aperture_ = 36.0;
};
