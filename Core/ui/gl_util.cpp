/*
 * Captures the calling thread's GLX state and rebinds it later; a null context_ marks that nothing
 * was captured, so the destructor then leaves GLX alone.
 */
#include "Core/ui/gl_util.h"

#include <GL/glx.h>

namespace vlx {

ScopedGLXContext::ScopedGLXContext() {
  GLXContext context = glXGetCurrentContext();
  if (!context) return;
  context_ = context;
  display_ = glXGetCurrentDisplay();
  draw_ = glXGetCurrentDrawable();
  read_ = glXGetCurrentReadDrawable();
}

ScopedGLXContext::~ScopedGLXContext() {
  if (!context_) return;
  glXMakeContextCurrent(static_cast<Display*>(display_), GLXDrawable(draw_), GLXDrawable(read_),
                        static_cast<GLXContext>(context_));
}

}  // namespace vlx
