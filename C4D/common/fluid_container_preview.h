#pragma once
// The interactive preview of a fluid container: what the viewport asks an
// interactive run to show (the display), and the last frame the run handed
// over for it, behind one lock. The container owns one; the simulation
// thread stores into it, the viewport's render record reads from it.
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "C4D/common/fluid_container_ids.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"

// What an interactive run hands over: the display mode (1335), the
// displayed channel's name (of 1089) and the frame rate that paces it.
struct PreviewDisplay {
  Int32 mode = kDisplayNone;
  std::string channel;
  Int32 fps = 0;
};

// The run's hand-over: a CPU copy of the displayed channel with the run's
// voxel box (empty until the first hand-over), voxel size (metres) and
// time, and when the last hand-over ended (at first, when the preview was
// made), which paces the next.
struct PreviewFrame {
  vlx::MField preview_field;
  vlx::AABBoxT<int, 3> preview_bounds;
  double preview_voxel_size = 0.0;
  double preview_time = 0.0;
  std::string preview_channel;
  std::chrono::steady_clock::time_point preview_handover_time;
};

class ContainerPreview {
 public:
  ContainerPreview() { frame_.preview_handover_time = std::chrono::steady_clock::now(); }
  ContainerPreview(const ContainerPreview&) = delete;
  ContainerPreview& operator=(const ContainerPreview&) = delete;

  PreviewDisplay display() const {
    std::lock_guard<std::mutex> lock(mutex);
    return display_;
  }
  void set_display(PreviewDisplay shown) {
    std::lock_guard<std::mutex> lock(mutex);
    display_ = std::move(shown);
  }

  // Calls fn(frame) under the lock: readers copy what they need (the field
  // shares its storage), the run stores its hand-over.
  template <class F>
  decltype(auto) with_frame(F&& fn) {
    std::lock_guard<std::mutex> lock(mutex);
    return fn(frame_);
  }

  // The frame's preview_handover_time.
  std::chrono::steady_clock::time_point handover_time() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frame_.preview_handover_time;
  }
  void set_handover_time(std::chrono::steady_clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex);
    frame_.preview_handover_time = t;
  }

 private:
  // Guards the display and the frame between the simulation thread and
  // their readers.
  mutable std::mutex mutex;
  PreviewDisplay display_;
  PreviewFrame frame_;
};
