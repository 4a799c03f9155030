#pragma once
// The preview window: the active document's fluid container ray-cast at
// the current frame, seen from the camera of the viewport that draws the
// container, at the window's width and the render settings' aspect ratio.
// A render thread of the window computes the image; the main thread only
// hands it requests and the camera and draws the image.
//
// The main thread never waits for a render: the window lock covers the
// hand-over of the request, the times and the camera only; the render draws
// into a buffer of its own and copies each finished row into the shown
// image under the image's lock; a forced restart stops a running render (its
// remaining rows are skipped) so that the newer request is rendered next.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/util/semaphore.h"
#include "c4d.h"

namespace vlx {
class Renderer;
class ShadedVolume;
struct PixelImage;
}  // namespace vlx

// The document times of a render.
struct PreviewTimes {
  BaseTime preview_start;
  BaseTime start;
  BaseTime current;
  float fps = 30.0f;
};

// Ids: the window's plug-in id, the preview command, the core message of a
// finished image, and the gadgets of the layout.
enum : Int32 {
  kPreviewDialogId = 1025020,
  kPreviewToolId = 1025022,
  kPreviewImageReady = 1025021,
  kPreviewGroup = 100010,
  kPreviewArea = 100101,
};
// The host's core message of a time change ('tchg').
enum : Int32 { EVMSG_TIMECHANGED = 0x74636867 };

// The shown image: 8-bit RGBA pixels, rows of 4 × width bytes.
struct PreviewImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The largest rectangle of `aspect` (width / height) centred in a w × h
// area.
struct FitRect {
  Int32 x = 0, y = 0, w = 0, h = 0;
};
FitRect fit_to_area(Int32 w, Int32 h, double aspect);

class PreviewDialog;

class PreviewRenderControl : public GeUserArea {
 public:
  explicit PreviewRenderControl(PreviewDialog& dialog);
  ~PreviewRenderControl() override;

  Bool Init() override;
  Bool InitValues() override { return true; }
  Bool GetMinSize(Int32& w, Int32& h) override;
  // Every new size renders again.
  void Sized(Int32 w, Int32 h) override;
  // The background, then the image scaled into the largest rectangle of its
  // aspect (what the render has finished of it).
  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg) override;
  Bool InputEvent(const BaseContainer&) override { return true; }

  // The shown image, shared with the render thread.
  std::mutex image_mutex;
  PreviewImage image;

 private:
  PreviewDialog& dialog_;
  BaseBitmap* bitmap_;
};

class PreviewDialog : public GeDialog {
 public:
  // The window object, made on first use; existing() without making it.
  static PreviewDialog& instance();
  static PreviewDialog* existing();
  // Ends the render thread and destroys the window object (a host that
  // goes away, tests); the next instance() makes a fresh one.
  static void free_instance();

  PreviewDialog();
  ~PreviewDialog() override;

  // Opens the window at its stored place and size and renders.
  void open_window();
  // Asks for a render of the current frame: always when `force` (which
  // also stops a running render), else only at another frame. Main thread.
  void restart_preview(bool force);
  // Takes the viewport's camera; a changed camera renders again. Main
  // thread.
  void update_camera(CameraObject* camera);

  // --- Host dialog ------------------------------------------------------------
  Bool CreateLayout() override;
  Bool CoreMessage(Int32 id, const BaseContainer& msg) override;
  Bool Command(Int32, const BaseContainer&) override { return true; }
  Bool AskClose() override;
  void Timer(const BaseContainer& msg) override;
  // Ends the render thread: a running render stops, the join waits at most
  // `join_timeout_ms` (the thread is joined later when it takes longer).
  void DestroyWindow() override;
  Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

  PreviewRenderControl& control() { return control_; }
  bool rendering() const { return rendering_.load(); }
  // A render runs or a request waits for the render thread.
  bool busy() const;
  bool render_thread_running() const;
  // Renders begun and renders finished (stopped ones included) so far.
  uint64_t renders_started() const { return renders_started_.load(); }
  uint64_t renders_finished() const { return renders_finished_.load(); }
  Int32 render_width() const;
  float aspect() const;
  Int32 last_frame() const { return last_frame_; }
  Int32 stored_x() const { return x_; }
  Int32 stored_y() const { return y_; }
  Int32 stored_width() const { return width_; }
  Int32 stored_height() const { return height_; }

  // The render path's preparation and ray casting of the renderer's
  // volumes into an image (render_preview_volumes; replaceable, for
  // instance by a test that holds a render at a known point).
  using RenderVolumes = std::function<void(const PreviewTimes&, vlx::Renderer&, const vlx::PixelImage&,
                                           const std::atomic<bool>*)>;
  static void render_preview(const PreviewTimes& times, vlx::Renderer& renderer, const vlx::PixelImage& image,
                             const std::atomic<bool>* stop);
  RenderVolumes render_volumes = render_preview;
  int join_timeout_ms = 10000;

 private:
  struct Camera {
    double position[3] = {0, 0, 0};
    double direction[3] = {0, 0, 0};
    double up[3] = {0, 0, 0};
    float focal_length = 0.0f;
    float aperture = 0.0f;
  };
  struct Job;

  void render_loop();
  void render(const Job& job);
  // Joins an ended render thread; true when none runs afterwards.
  bool reap_thread(int timeout_ms);
  void publish_rows(const std::vector<uint8_t>& buffer, int32_t width, int32_t height, int32_t first, int32_t rows);

  // The window lock: the request, the times, the camera, the render width,
  // the aspect and the title.
  mutable std::mutex mutex_;
  std::shared_ptr<vlx::ShadedVolume> request_;
  PreviewTimes times_;
  Camera camera_;
  Int32 render_width_ = 0;
  float aspect_ = 1.0f;
  std::string title_;

  std::thread thread_;
  mutable std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool thread_done_ = true;

  vlx::Semaphore wake_;
  std::atomic<bool> rendering_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> renders_started_{0};
  std::atomic<uint64_t> renders_finished_{0};

  PreviewRenderControl control_;
  // Main thread only.
  Int32 x_ = -1, y_ = -1;
  Int32 width_ = 320, height_ = 240;
  Int32 last_frame_ = -1;
};
