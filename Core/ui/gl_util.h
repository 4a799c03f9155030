#pragma once
// Scope guards for the OpenGL state of contexts the plug-in does not own
// (the windowing toolkit's canvases): each reads one piece of state when it
// is made and writes it back when it goes, so every state the plug-in
// touches is left as it was found. The GL guards test the error flag at each
// step, so an error raised inside a guarded scope is reported at the latest
// when the scope ends. Main thread only, on the calling thread's current
// context.
#include <GL/gl.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Core/util/logger.h"

namespace vlx {

// Logs a pending OpenGL error at warning level as
// "GLerror <code> in <source>(<line>)" and does nothing else.
inline void check_gl_error(const char* source, int line) {
  const GLenum code = glGetError();
  if (code != GL_NO_ERROR)
    log_message("GLerror " + std::to_string(code) + " in " + source + "(" + std::to_string(line) + ")", LogLevel::Warning);
}

namespace gl_detail {
inline constexpr const char* kSource = "Core/util/gl_util.h";  // the source its GLerror lines name

// The binding query of a texture target; the 1-D binding for any other
// enum.
inline GLenum binding_query(GLenum target) {
  switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_1D_ARRAY: return GL_TEXTURE_BINDING_1D_ARRAY;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_CUBE_MAP_ARRAY: return GL_TEXTURE_BINDING_CUBE_MAP_ARRAY;
    case GL_TEXTURE_BUFFER: return GL_TEXTURE_BINDING_BUFFER;
    case GL_TEXTURE_2D_MULTISAMPLE: return GL_TEXTURE_BINDING_2D_MULTISAMPLE;
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY;
    default: return GL_TEXTURE_BINDING_1D;
  }
}
}  // namespace gl_detail

// The texture bound to one target, restored on the texture unit that is
// active when the guard goes. Each target is read through its own binding
// query. Any other enum is read through the 1-D binding; binding to it at
// the end raises a GL error, which the guard's error test logs.
class ScopedTextureBinding {
 public:
  explicit ScopedTextureBinding(GLenum target) : target_(target) {
    glGetIntegerv(gl_detail::binding_query(target), &saved_);
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  ~ScopedTextureBinding() {
    check_gl_error(gl_detail::kSource, __LINE__);
    glBindTexture(target_, GLuint(saved_));
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  ScopedTextureBinding(const ScopedTextureBinding&) = delete;
  ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

 private:
  GLint saved_ = 0;
  GLenum target_;
};

// Whether one capability is enabled.
class GLEnableState {
 public:
  explicit GLEnableState(GLenum cap) : saved_(glIsEnabled(cap)), cap_(cap) {
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  ~GLEnableState() {
    check_gl_error(gl_detail::kSource, __LINE__);
    if (saved_)
      glEnable(cap_);
    else
      glDisable(cap_);
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  GLEnableState(const GLEnableState&) = delete;
  GLEnableState& operator=(const GLEnableState&) = delete;

 private:
  GLboolean saved_;
  GLenum cap_;
};

// One float state (up to a 4x4 matrix) read with glGetFloatv and handed to
// the caller's restoring call when the guard goes, for example
// GLFloatState colour(GL_CURRENT_COLOR, [](const GLfloat* c) { glColor4fv(c); }).
// An empty restore function is refused (std::invalid_argument) before
// anything is read; an exception of the restore function is logged and
// swallowed, since the guard goes while a scope unwinds.
class GLFloatState {
 public:
  using Restore = std::function<void(const GLfloat*)>;

  GLFloatState(GLenum query, Restore restore) : restore_(std::move(restore)) {
    if (!restore_) throw std::invalid_argument("GLFloatState: empty restore function");
    glGetFloatv(query, values_);
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  ~GLFloatState() {
    check_gl_error(gl_detail::kSource, __LINE__);
    try {
      restore_(values_);
    } catch (const std::exception& e) {
      log_message(std::string("Exception in GLFloatState restore: ") + e.what(), LogLevel::Error);
    } catch (...) {
      log_message("Exception in GLFloatState restore", LogLevel::Error);
    }
    check_gl_error(gl_detail::kSource, __LINE__);
  }
  GLFloatState(const GLFloatState&) = delete;
  GLFloatState& operator=(const GLFloatState&) = delete;

  const GLfloat* values() const { return values_; }

 private:
  GLfloat values_[16] = {};
  Restore restore_;
};

// The GLX context current on the calling thread (with its display and its
// draw and read drawables), made current again when the guard goes. When no
// context was current, whatever the guarded code made current stays. No GL
// error test is made.
class ScopedGLXContext {
 public:
  ScopedGLXContext();
  ~ScopedGLXContext();
  ScopedGLXContext(const ScopedGLXContext&) = delete;
  ScopedGLXContext& operator=(const ScopedGLXContext&) = delete;

 private:
  // The GLX types, kept opaque so that this header does not bring the X
  // headers' macros into its includers.
  void* display_ = nullptr;
  unsigned long draw_ = 0;
  unsigned long read_ = 0;
  void* context_ = nullptr;
};

}  // namespace vlx
