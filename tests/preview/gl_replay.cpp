/*
 * Redraws the non-indexed draws of a recorded pass with desktop OpenGL and reads the result back
 * as floats. replay_pass first brings up an EGL context that needs no window, then renders into
 * its own floating-point texture. For a draw it picks GLSL by the recorded function names, uploads
 * the recorded vertices, constants and textures, sets filtering and blending, and draws. The
 * helpers communicate through the GL state of the current context, so they work only while that
 * context lives, and texture parameters must be set while the texture is still bound.
 */
#include "preview/gl_replay.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <map>
#include <memory>

namespace preview_test {
namespace {

// The GLSL twins of the shader functions in Core/metal/shaders.
const char* kSliceVertex = R"(
layout(location = 0) in vec3 position;
uniform mat4 model_view_projection;
uniform mat4 inverse_model_view;
uniform mat4 box_to_texture;
uniform float sampling_step;
out vec3 texcoord;
out vec3 ray_direction;
out vec3 view_axis;
flat out vec3 texture_scale;
flat out float slab_step;
flat out float perspective;
void main() {
  vec4 p = vec4(position, 1.0);
  gl_Position = model_view_projection * p;
  texcoord = (box_to_texture * p).xyz;
  view_axis = normalize((inverse_model_view * vec4(0.0, 0.0, 1.0, 0.0)).xyz);
  vec3 eye = (inverse_model_view * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  ray_direction = PERSPECTIVE ? p.xyz - eye : view_axis;
  texture_scale = vec3(box_to_texture[0][0], box_to_texture[1][1], box_to_texture[2][2]);
  slab_step = sampling_step;
  perspective = PERSPECTIVE ? 1.0 : 0.0;
}
)";

// Prepended to both fragment bodies, so it carries no version line. path_factor is 1 / cos of the
// angle between ray and view axis, capped at 1000, because an oblique ray travels further between
// two slices. lengthen applies that factor: colour grows linearly, while opacity follows 1 - (1 -
// a)^f, so a = 0.5 with f = 2 gives 0.75. table_position maps 0..1 onto texel centres: with n =
// 256, 0 lands on 0.5 / 256 and 1 on 255.5 / 256.
const char* kSliceCommon = R"(
in vec3 texcoord;
in vec3 ray_direction;
in vec3 view_axis;
flat in vec3 texture_scale;
flat in float slab_step;
flat in float perspective;
uniform vec2 mapping;
uniform sampler3D channel;
out vec4 colour;
float path_factor() {
  if (perspective == 0.0) return 1.0;
  float c = abs(dot(normalize(ray_direction), normalize(view_axis)));
  return 1.0 / max(c, 1e-3);
}
vec4 lengthen(vec4 c, float f) { return vec4(c.rgb * f, 1.0 - pow(max(1.0 - c.a, 0.0), f)); }
float table_position(float t, float n) { return (clamp(t, 0.0, 1.0) * (n - 1.0) + 0.5) / n; }
)";

// A slab step of exactly 0 selects plain compositing: the table colour is multiplied by its alpha
// and the path length is ignored. With any other step the colour is used without that
// multiplication and only lengthened for the slant of the ray.
const char* kSliceFragment = R"(
uniform sampler1D transfer;
void main() {
  float v = texture(channel, texcoord).r;
  vec4 c = texture(transfer, table_position(v * mapping.x + mapping.y, float(textureSize(transfer, 0))));
  if (slab_step == 0.0) {
    colour = vec4(c.rgb * c.a, c.a);
    return;
  }
  colour = lengthen(c, path_factor());
}
)";

// Looks up a table by the values at both ends of a slab, front along its first axis and back along
// its second. The ray segment has length step * f, so its extent along the view axis is one step
// again: at 60 degrees f is 2, and a step of 0.1 gives a segment of 0.2. A negative step counts as
// 0, which makes both ends the same sample. Only the scale is applied to d, since a direction
// takes no translation.
const char* kPreintFragment = R"(
uniform sampler2D transfer;
void main() {
  float f = path_factor();
  vec3 d = normalize(ray_direction) * (max(slab_step, 0.0) * f);
  float front = texture(channel, texcoord).r * mapping.x + mapping.y;
  float back = texture(channel, texcoord + d * texture_scale).r * mapping.x + mapping.y;
  colour = lengthen(texture(transfer, vec2(table_position(front, 256.0), table_position(back, 256.0))), f);
}
)";

// Owns the display and the context for one replay. A non-empty error means that no context is
// current and no GL call may follow. Destroying the context also frees the GL objects made in it,
// so the early returns of replay_pass need no clean-up of their own.
struct Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  std::string error;

  Egl() {
    // This is an extension entry point, so it has to be looked up at run time and may be absent.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
      error = "no eglGetPlatformDisplayEXT";
      return;
    }
    display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      error = "no surfaceless EGL display";
      return;
    }
    // EGL creates contexts for the currently bound API, which is OpenGL ES by default; without
    // this call the desktop core profile requested below would not apply.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      error = "no OpenGL 3.3 context without a surface";
      context = EGL_NO_CONTEXT;
    }
  }
  ~Egl() {
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
  }
};

// Returns the shader object even when compilation fails and appends the log to error. The failure
// takes effect in program_for, where linking a program with an uncompiled shader fails.
GLuint compile(GLenum kind, const std::string& source, std::string& error) {
  const GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error += log;
  }
  return s;
}

// The program of a vertex and a fragment function; 0 when unknown.
GLuint program_for(const metal_fake::PipelineState& p, std::string& error) {
  // GLSL wants the version directive ahead of all other code, so it is added here and the
  // PERSPECTIVE define comes between it and the shared vertex text.
  std::string vertex = "#version 330 core\n", fragment = "#version 330 core\n";
  if (p.vertex_function == "VolumeSlicing_vertex_persp")
    vertex += std::string("#define PERSPECTIVE true\n") + kSliceVertex;
  else if (p.vertex_function == "VolumeSlicing_vertex_ortho")
    vertex += std::string("#define PERSPECTIVE false\n") + kSliceVertex;
  else
    return 0;
  if (p.fragment_function == "VolumeSlicing_fragment")
    fragment += std::string(kSliceCommon) + kSliceFragment;
  else if (p.fragment_function == "VolumeSlicing_preint_fragment")
    fragment += std::string(kSliceCommon) + kPreintFragment;
  else
    return 0;
  const GLuint program = glCreateProgram();
  glAttachShader(program, compile(GL_VERTEX_SHADER, vertex, error));
  glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment, error));
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    error += log;
    return 0;
  }
  return program;
}

GLenum blend_factor(MTLBlendFactor f) {
  switch (f) {
    case MTLBlendFactorZero: return GL_ZERO;
    case MTLBlendFactorOne: return GL_ONE;
    case MTLBlendFactorSourceAlpha: return GL_SRC_ALPHA;
    case MTLBlendFactorOneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

// Leaves the new texture bound to the active unit and reports its target, which set_sampling then
// relies on. R32Float is read as one float per texel, and every other format as four. Null data
// still allocates the storage, with undefined contents.
GLuint upload_texture(const metal_fake::TextureState& t, GLenum& target) {
  GLuint id = 0;
  glGenTextures(1, &id);
  const GLenum internal = t.format == MTLPixelFormatR32Float ? GL_R32F : GL_RGBA32F;
  const GLenum format = t.format == MTLPixelFormatR32Float ? GL_RED : GL_RGBA;
  const void* data = t.data ? t.data->data() : nullptr;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (t.type == MTLTextureType3D) {
    target = GL_TEXTURE_3D;
    glBindTexture(target, id);
    glTexImage3D(target, 0, GLint(internal), GLsizei(t.width), GLsizei(t.height), GLsizei(t.depth), 0, format,
                 GL_FLOAT, data);
  } else if (t.type == MTLTextureType1D) {
    target = GL_TEXTURE_1D;
    glBindTexture(target, id);
    glTexImage1D(target, 0, GLint(internal), GLsizei(t.width), 0, format, GL_FLOAT, data);
  } else {
    target = GL_TEXTURE_2D;
    glBindTexture(target, id);
    glTexImage2D(target, 0, GLint(internal), GLsizei(t.width), GLsizei(t.height), 0, format, GL_FLOAT, data);
  }
  return id;
}

// Acts on whatever texture is bound to target on the active unit. Setting the minifying filter is
// essential: its default expects mipmaps, and with only level 0 uploaded the texture would be
// incomplete. The zero border colour matters only for GL_CLAMP_TO_BORDER, where samples outside
// the volume read 0.
void set_sampling(GLenum target, GLint filter, GLint wrap) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glTexParameteri(target, axis, wrap);
  const float zero[4] = {0, 0, 0, 0};
  glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, zero);
}

}  // namespace

// The image is written only after the last draw, so a failure before that leaves the caller's
// image as it was.
bool replay_pass(const metal_fake::EncodedPass& pass, int width, int height, ReplayImage& image, std::string& error) {
  Egl egl;
  if (!egl.error.empty()) {
    error = egl.error;
    return false;
  }
  GLuint target = 0, framebuffer = 0, vao = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // Without a surface there is no default framebuffer to draw into. The 32-bit float format also
  // keeps colours above 1, which lengthen can produce, instead of clamping them.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error = "float framebuffer incomplete";
    return false;
  }
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // A core profile refuses vertex attributes and draws unless a vertex array object is bound.
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);

  for (const metal_fake::Command& c : pass.commands) {
    // Handled before the skip below, so a viewport command that carries no draw still takes effect
    // for the draws after it.
    if (c.name == "setViewport:") glViewport(GLint(c.viewport.originX), GLint(c.viewport.originY),
                                             GLsizei(c.viewport.width), GLsizei(c.viewport.height));
    if (!c.draw || c.draw->indexed) continue;  // the outlines are not part of the picture
    const metal_fake::DrawState& d = *c.draw;
    // A result of 0 covers both an unknown function name and a failed build; in the second case
    // error already holds the log.
    const GLuint program = program_for(*d.pipeline, error);
    if (!program) {
      error += " no GLSL twin of " + d.pipeline->vertex_function + " / " + d.pipeline->fragment_function;
      return false;
    }
    glUseProgram(program);
    const metal_fake::BufferBinding& vb = d.vertex_buffers.at(0);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vb.data->size()), vb.data->data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Positions are three packed floats, hence the stride of 12. With a buffer bound, the pointer
    // argument is a byte offset into it.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(vb.offset));
    // The constants are read as floats: three 4x4 matrices at 0, 16 and 32, then the sampling step
    // at 48, which is byte 192. The matrices are stored column by column, as GL expects, so they
    // are not transposed.
    const std::vector<uint8_t>& k = d.vertex_bytes.at(1);
    const float* f = reinterpret_cast<const float*>(k.data());
    glUniformMatrix4fv(glGetUniformLocation(program, "model_view_projection"), 1, GL_FALSE, f);
    glUniformMatrix4fv(glGetUniformLocation(program, "inverse_model_view"), 1, GL_FALSE, f + 16);
    glUniformMatrix4fv(glGetUniformLocation(program, "box_to_texture"), 1, GL_FALSE, f + 32);
    glUniform1f(glGetUniformLocation(program, "sampling_step"), f[48]);
    const float* m = reinterpret_cast<const float*>(d.fragment_bytes.at(0).data());
    glUniform2f(glGetUniformLocation(program, "mapping"), m[0], m[1]);

    GLenum channel_target = 0, transfer_target = 0;
    glActiveTexture(GL_TEXTURE0);
    const GLuint channel = upload_texture(d.fragment_textures.at(0), channel_target);
    const metal_fake::SamplerState& s = d.fragment_samplers.at(0);
    // The address mode of the r axis alone decides the wrapping of all three axes.
    set_sampling(channel_target, s.min_filter == MTLSamplerMinMagFilterLinear ? GL_LINEAR : GL_NEAREST,
                 s.r == MTLSamplerAddressModeClampToZero ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE);
    glUniform1i(glGetUniformLocation(program, "channel"), 0);
    glActiveTexture(GL_TEXTURE1);
    const GLuint transfer = upload_texture(d.fragment_textures.at(1), transfer_target);
    // The table is always filtered linearly and clamped to its edge, whatever sampler was
    // recorded.
    set_sampling(transfer_target, GL_LINEAR, GL_CLAMP_TO_EDGE);
    glUniform1i(glGetUniformLocation(program, "transfer"), 1);

    const metal_fake::PipelineState& p = *d.pipeline;
    // Blend state persists from one draw to the next, so both branches must set it.
    if (p.blending) {
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(blend_factor(p.source_rgb), blend_factor(p.destination_rgb), blend_factor(p.source_alpha),
                          blend_factor(p.destination_alpha));
    } else {
      glDisable(GL_BLEND);
    }
    glDrawArrays(GL_TRIANGLES, GLint(d.vertex_start), GLsizei(d.count));
    // The objects belong to this draw alone. The program is still current here, so GL only marks
    // it for deletion and frees it once another replaces it or the context goes.
    glDeleteTextures(1, &channel);
    glDeleteTextures(1, &transfer);
    glDeleteBuffers(1, &buffer);
    glDeleteProgram(program);
  }
  image.width = width;
  image.height = height;
  // Four floats per pixel make each row a multiple of 16 bytes, so GL's default row alignment of 4
  // adds no padding and the vector size matches exactly.
  image.rgba.assign(size_t(width) * size_t(height) * 4, 0.0f);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, image.rgba.data());
  // GL keeps an error flag until it is queried, so this one check also catches errors from the
  // set-up and the draws. The image has been filled by then even if the result is false.
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR) {
    error = "GL error " + std::to_string(e);
    return false;
  }
  return true;
}

}  // namespace preview_test
