#pragma once
// A process-wide object held by a shared pointer: made on first use (once,
// also when threads race for it), released on demand, made anew by the next
// use after a release. Each caller's copy keeps the object alive for as long
// as it holds it, also across a release.
#include <memory>
#include <mutex>

namespace vlx {

template <class T>
class SharedInstance {
 public:
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object_) object_ = std::make_shared<T>();
    return object_;
  }
  // The object goes with its last holder, outside the lock.
  void release() {
    std::shared_ptr<T> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old.swap(object_);
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> object_;
};

}  // namespace vlx
