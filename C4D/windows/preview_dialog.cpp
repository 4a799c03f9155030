/*
 * Shows a ray-cast picture of the document's fluid and keeps it current without blocking the host.
 * Restarts on the main thread store a volume, times and width under mutex_ and post wake_; the
 * render loop takes them as one Job, traces into its own buffer and copies finished rows into the
 * shown image under image_mutex. A timer redraws while a render runs, a core message at its end.
 * terminate_ ends the thread, stop_ only the current render; both are set before wake_ is posted.
 */
#include "C4D/windows/preview_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "C4D/common/fluid_container_view.h"
#include "C4D/video_post/shaded_volume.h"
#include "C4D/windows/image_copy.h"
#include "Core/math/field_pool.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/util/logger.h"

namespace {

constexpr Int32 kTitleResource = 10070;
// Render settings: the image's width and height.
constexpr Int32 kRenderWidth = 5008;
constexpr Int32 kRenderHeight = 5009;

PreviewDialog*& the_window() {
  static PreviewDialog* w = nullptr;
  return w;
}

}  // namespace

// An area wider than the aspect is limited by its height, a narrower one by its width. 400 × 200
// at aspect 1 gives w 200, h 200 and x 100, with y left at 0. Sizes are truncated to whole pixels.
FitRect fit_to_area(Int32 w, Int32 h, double aspect) {
  const double area = double(w) / double(h);
  FitRect r;
  if (area > aspect) {
    r.w = Int32(double(h) * aspect);
    r.x = (w - r.w) / 2;
    r.h = h;
  } else if (aspect > area) {
    r.h = Int32(double(w) / aspect);
    r.y = (h - r.h) / 2;
    r.w = w;
  } else {
    r.w = w;
    r.h = h;
  }
  return r;
}

// --- The image gadget ---------------------------------------------------------------

PreviewRenderControl::PreviewRenderControl(PreviewDialog& dialog) : dialog_(dialog), bitmap_(BaseBitmap::Alloc()) {}

PreviewRenderControl::~PreviewRenderControl() { BaseBitmap::Free(bitmap_); }

Bool PreviewRenderControl::Init() {
  std::lock_guard<std::mutex> lock(image_mutex);
  std::fill(image.pixels.begin(), image.pixels.end(), uint8_t(0));
  return true;
}

Bool PreviewRenderControl::GetMinSize(Int32& w, Int32& h) {
  w = 10;
  h = 10;
  return true;
}

// Forced, because the frame is usually unchanged and an unforced restart would then do nothing;
// the new size changes the width to render at.
void PreviewRenderControl::Sized(Int32, Int32) { dialog_.restart_preview(true); }

void PreviewRenderControl::DrawMsg(Int32, Int32, Int32, Int32, const BaseContainer&) {
  OffScreenOn();
  DrawSetPen(Vector(0.286, 0.286, 0.286));
  DrawRectangle(0, 0, GetWidth(), GetHeight());
  double aspect = 1.0;
  {
    // Copying takes the lock for as long as the copy of one image takes;
    // the render thread only holds it while it copies rows in.
    std::lock_guard<std::mutex> lock(image_mutex);
    // An image of zero size leaves just the background. The 64-bit product cannot overflow.
    if (int64_t(image.width) * int64_t(image.height) == 0) return;
    copy_image_to_bitmap({4 * image.width, image.width, image.height, image.pixels.data()}, bitmap_);
    aspect = double(image.width) / double(image.height);
  }
  const FitRect r = fit_to_area(GetWidth(), GetHeight(), aspect);
  DrawBitmap(bitmap_, r.x, r.y, r.w, r.h, 0, 0, bitmap_->GetBw(), bitmap_->GetBh(), 0);
}

// --- The window ------------------------------------------------------------------------

void PreviewDialog::render_preview(const PreviewTimes& t, vlx::Renderer& renderer, const vlx::PixelImage& image,
                                   const std::atomic<bool>* stop) {
  render_preview_volumes(t.preview_start, t.start, t.current, renderer, image, stop, t.fps);
}

struct PreviewDialog::Job {
  std::shared_ptr<vlx::ShadedVolume> volume;
  PreviewTimes times;
  Camera camera;
  Int32 width = 0;
  float aspect = 1.0f;
};

PreviewDialog& PreviewDialog::instance() {
  if (!the_window()) the_window() = new PreviewDialog;
  return *the_window();
}

PreviewDialog* PreviewDialog::existing() { return the_window(); }

void PreviewDialog::free_instance() {
  PreviewDialog* w = the_window();
  // Cleared before the delete, so existing() gives null while the destructor joins the thread and
  // closes the window.
  the_window() = nullptr;
  delete w;
}

PreviewDialog::PreviewDialog() : control_(*this) {}

// Joins without a time limit: the thread uses this object's members, and destroying a std::thread
// that is still joinable would end the program.
PreviewDialog::~PreviewDialog() {
  terminate_ = true;
  stop_ = true;
  wake_.post();
  if (thread_.joinable()) thread_.join();
  Close();
}

Int32 PreviewDialog::render_width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return render_width_;
}

float PreviewDialog::aspect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aspect_;
}

bool PreviewDialog::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rendering_ || request_;
}

bool PreviewDialog::render_thread_running() const {
  std::lock_guard<std::mutex> lock(done_mutex_);
  return thread_.joinable() && !thread_done_;
}

void PreviewDialog::open_window() {
  if (!Open(DLG_TYPE::ASYNC, kPreviewDialogId, x_, y_, width_, height_, 0))
    vlx::log_message("Failed to open preview dialog", vlx::LogLevel::Error);
  last_frame_ = -1;
  restart_preview(true);
}

Bool PreviewDialog::CreateLayout() {
  SetTitle(String::FromUtf8(title_));
  GroupBegin(kPreviewGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 4, String(), 0);
  GroupSpace(4, 4);
  GroupBorderSpace(4, 4, 4, 4);
  AddUserArea(kPreviewArea, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
  AttachUserArea(control_, kPreviewArea, USERAREAFLAGS_COREMESSAGE);
  GroupEnd();
  return true;
}

// Builds a request from the active document and wakes the render thread, starting it when none
// runs. An unforced call lets a running render finish; the loop then takes the latest request, and
// those in between are dropped.
void PreviewDialog::restart_preview(bool force) {
  if (!IsOpen()) return;
  BaseDocument* doc = GetActiveDocument();
  if (!doc) return;
  C4DFluidContainer* container = get_fluid_container(doc);
  BaseList2D* object = container ? container_object(*container) : nullptr;
  if (!object || !object->GetDocument()) {
    std::lock_guard<std::mutex> lock(control_.image_mutex);
    std::fill(control_.image.pixels.begin(), control_.image.pixels.end(), uint8_t(0));
    return;
  }
  const Int32 frame = doc->GetTime().GetFrame(Float(doc->GetFps()));
  if (!force && frame == last_frame_) return;
  last_frame_ = frame;
  // Made outside the lock; the request it replaces goes after the lock.
  std::shared_ptr<vlx::ShadedVolume> volume = std::make_shared<C4DShadedVolume>(container);
  std::string title;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_.swap(volume);
    times_ = {doc->GetLoopMinTime(), doc->GetMinTime(), doc->GetTime(), float(doc->GetFps())};
    if (RenderData* rd = doc->GetActiveRenderData()) {
      const BaseContainer& settings = *rd->GetDataInstance();
      aspect_ = float(settings.GetFloat(kRenderWidth, 1.0)) / float(settings.GetFloat(kRenderHeight, 1.0));
    }
    // An aspect that is not a positive number (render settings of width or
    // height 0, or one of them below 0) gives no image and shows no size.
    const bool sized = std::isfinite(aspect_) && aspect_ > 0.0f;
    // A 320 × 240 area with render settings of 1600 × 800 has aspect 2, which gives width 320 and
    // a title ending in 320x160.
    render_width_ = sized ? fit_to_area(control_.GetWidth(), control_.GetHeight(), double(aspect_)).w : 0;
    title_ = GeLoadString(kTitleResource).GetUtf8() + " \"" + object->GetName().GetUtf8() + "\"";
    if (sized)
      title_ += " " + std::to_string(render_width_) + "x" + std::to_string(Int32(float(render_width_) / aspect_));
    title = title_;
    // A forced restart makes a running render end early.
    if (force) stop_ = true;
  }
  SetTitle(String::FromUtf8(title));
  wake_.post();
  // A thread told to end (a close whose join timed out) ends before the
  // next one starts.
  if (terminate_ && thread_.joinable()) reap_thread(-1);
  if (!render_thread_running()) {
    reap_thread(-1);
    // Reset before the start, or the new loop would exit at once; thread_done_ has to be false
    // too, or reap_thread would take the new thread as ended. The post made above is still counted
    // in wake_, so the new thread finds its request.
    terminate_ = false;
    {
      std::lock_guard<std::mutex> lock(done_mutex_);
      thread_done_ = false;
    }
    thread_ = std::thread(&PreviewDialog::render_loop, this);
    SetTimer(200);
  }
}

void PreviewDialog::update_camera(CameraObject* camera) {
  if (!camera) return;
  const Matrix m = camera->GetMg();
  const Vector* axes[3] = {&m.off, &m.v3, &m.v2};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    double* stored[3] = {camera_.position, camera_.direction, camera_.up};
    bool same = double(camera_.focal_length) == camera->GetFocus() && double(camera_.aperture) == camera->GetAperture();
    for (int i = 0; i < 3 && same; ++i) {
      const double d[3] = {axes[i]->x - stored[i][0], axes[i]->y - stored[i][1], axes[i]->z - stored[i][2]};
      same = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] == 0.0;
    }
    if (same) return;
    for (int i = 0; i < 3; ++i) {
      stored[i][0] = axes[i]->x;
      stored[i][1] = axes[i]->y;
      stored[i][2] = axes[i]->z;
    }
    camera_.focal_length = float(camera->GetFocus());
    camera_.aperture = float(camera->GetAperture());
  }
  // Called after the lock's block has ended, because restart_preview takes mutex_ itself and one
  // thread cannot lock a std::mutex twice.
  restart_preview(true);
}

void PreviewDialog::render_loop() {
  for (;;) {
    if (terminate_) break;
    wake_.wait();
    if (terminate_) break;
    // Every restart since the last wake-up gives this one render.
    while (wake_.try_take()) {
    }
    Job job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An aperture of 0 is the state before update_camera has delivered a camera. The request
      // stays stored; the forced restart that follows the first camera replaces it and wakes the
      // loop again.
      if (!request_ || camera_.aperture == 0.0f) continue;
      job.volume = std::move(request_);
      job.times = times_;
      job.camera = camera_;
      job.width = render_width_;
      job.aspect = aspect_;
      // Cleared under the lock restart_preview sets it under: a forced restart before this point
      // has its request taken here, and a later one stops this render.
      stop_ = false;
      // Set before the lock is released, so busy() sees no gap between taking the request and
      // rendering it.
      rendering_ = true;
      finished_ = false;
    }
    render(job);
  }
  std::lock_guard<std::mutex> lock(done_mutex_);
  thread_done_ = true;
  done_cv_.notify_all();
}

// Copies rows to the same offset they have in the buffer: at width 320 a row has 1280 bytes, and
// row 5 starts at byte 6400. The lock keeps tracing threads and drawing apart.
void PreviewDialog::publish_rows(const std::vector<uint8_t>& buffer, int32_t width, int32_t height, int32_t first,
                                 int32_t rows) {
  std::lock_guard<std::mutex> lock(control_.image_mutex);
  PreviewImage& image = control_.image;
  // Rows of another size would land at wrong offsets or past the end.
  if (image.width != width || image.height != height) return;
  const size_t stride = 4 * size_t(width);
  std::memcpy(image.pixels.data() + size_t(first) * stride, buffer.data() + size_t(first) * stride,
              size_t(rows) * stride);
}

void PreviewDialog::render(const Job& job) {
  ++renders_started_;
  auto renderer = std::make_unique<vlx::Renderer>();
  // Failures are caught and logged here, since an exception leaving the thread function would end
  // the program.
  try {
    const int32_t width = std::max<int32_t>(job.width, 0);
    const int32_t height = job.aspect > 0.0f ? std::max<int32_t>(int32_t(float(width) / job.aspect), 0) : 0;
    renderer->volumes.push_back(job.volume);
    const Camera& c = job.camera;
    renderer->camera_position = vlx::Vec3d{{c.position[0], c.position[1], c.position[2]}};
    renderer->view_direction = vlx::Vec3d{{c.direction[0], c.direction[1], c.direction[2]}};
    renderer->camera_up = vlx::Vec3d{{c.up[0], c.up[1], c.up[2]}};
    // The image plane lies width × focal length / aperture pixels in front
    // of the camera; a pixel is one unit wide.
    renderer->set_pixel_camera(width, double(c.focal_length), double(c.aperture), 1.0, width * 0.5, height * 0.5);
    {
      std::lock_guard<std::mutex> lock(control_.image_mutex);
      PreviewImage& image = control_.image;
      // At an unchanged size the old picture stays, and new rows replace it one by one.
      if (image.width != width || image.height != height) {
        image.width = width;
        image.height = height;
        image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
      }
    }
    if (width > 0 && height > 0) {
      std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 4, 0);
      // Each finished row is shown at once (from the thread that traced
      // it); rows a stop skips keep what the image showed.
      renderer->row_finished = [&](int32_t row) { publish_rows(buffer, width, height, row, 1); };
      render_volumes(job.times, *renderer, vlx::PixelImage{4 * width, width, height, buffer.data()}, &stop_);
      if (!renderer->has_content) publish_rows(buffer, width, height, 0, height);  // cleared
    }
    // Queued for the main thread, where CoreMessage redraws the gadget.
    SpecialEventAdd(kPreviewImageReady);
    renderer->volumes.clear();
    renderer.reset();
    vlx::purge_field_pools();
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Exception during preview render: ") + e.what(), vlx::LogLevel::Error);
    renderer.reset();
    // The request stays until a restart replaces it.
    std::lock_guard<std::mutex> lock(mutex_);
    // A request that arrived during the render is newer and is kept. wake_ is not posted here, so
    // a volume that keeps failing is not retried in a loop; busy() stays true meanwhile.
    if (!request_) request_ = job.volume;
  } catch (...) {
    vlx::log_message("Unknown exception during preview render", vlx::LogLevel::Error);
    renderer.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request_) request_ = job.volume;
  }
  rendering_ = false;
  finished_ = true;
  ++renders_finished_;
}

// std::thread has no timed join, so the wait is for thread_done_, and the join after it is short.
// A negative timeout waits without limit; after a timeout the result is false and thread_ stays
// joinable.
bool PreviewDialog::reap_thread(int timeout_ms) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(done_mutex_);
    if (timeout_ms < 0)
      done_cv_.wait(lock, [this] { return thread_done_; });
    else if (!done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return thread_done_; }))
      return false;
  }
  thread_.join();
  return true;
}

void PreviewDialog::DestroyWindow() {
  terminate_ = true;
  stop_ = true;
  wake_.post();
  if (!thread_.joinable()) return;
  vlx::log_message("terminating preview thread", vlx::LogLevel::Detail);
  // After a timeout the thread is joined by the next restart_preview that gets as far as making a
  // request, or by the destructor.
  if (reap_thread(join_timeout_ms))
    vlx::log_message("preview thread terminated", vlx::LogLevel::Detail);
  else
    vlx::log_message("preview thread did not end within " + std::to_string(join_timeout_ms) + " ms", vlx::LogLevel::Warning);
}

Bool PreviewDialog::CoreMessage(Int32 id, const BaseContainer& msg) {
  // The host sends these for many kinds of change, so the restart is unforced and renders only at
  // another frame.
  if (id == EVMSG_CHANGE || id == EVMSG_TIMECHANGED)
    restart_preview(false);
  else if (id == kPreviewImageReady)
    control_.Redraw(false);
  return GeDialog::CoreMessage(id, msg);
}

void PreviewDialog::Timer(const BaseContainer&) {
  // finished_ gives one more redraw after the render has ended, for rows that came in since the
  // last tick; idle ticks draw nothing.
  if (rendering_ || finished_) {
    control_.Redraw(false);
    finished_ = false;
  }
}

Int32 PreviewDialog::Message(const BaseContainer& msg, BaseContainer& result) {
  if (msg.GetId() == BFM_ADJUSTSIZE) {
    width_ = msg.GetInt32(3);
    height_ = msg.GetInt32(4);
  }
  return GeDialog::Message(msg, result);
}

// Keeps the window's place for the next open_window; a failed query falls back to the initial -1.
// Returning false lets the window close.
Bool PreviewDialog::AskClose() {
  if (!GetPosition(x_, y_)) x_ = y_ = -1;
  return false;
}
