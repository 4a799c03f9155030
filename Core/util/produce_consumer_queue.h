#pragma once
// Bounded hand-over of products (simulated frames, for one) from producer
// threads to consumer threads. A slot is taken before a product is built,
// the finished product is queued, and the slot comes back when the consumer
// drops it.
// Products are lent out in shared pointers whose deleters do the next step,
// so dropping the last reference is the release:
//
//   auto p = queue.put(std::move(frame), abort);  // waits for a free slot
//   fill(*p);
//   queue.mark_filled(p);                          // only a filled product is queued
//   p.reset();                                     // queued
//   ...
//   auto q = queue.take_product(abort);            // waits for a product
//   use(*q);
//   q.reset();                                     // destroyed, slot free again
//
// A product dropped without mark_filled (its fill failed) is destroyed and
// its slot returned. Every wait can be ended by an abort test, polled while
// waiting, which raises AbortException. The queue must outlive every product
// it has lent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {

template <class T>
class ProduceConsumerQueue {
 public:
  using AbortTest = std::function<bool()>;

  explicit ProduceConsumerQueue(uint64_t capacity) : capacity_(capacity) {
    std::lock_guard<std::mutex> lk(slot_mutex_);
    free_slots_ += capacity;
    for (uint64_t i = 0; i < capacity; ++i) slot_free_.notify_one();
  }

  ~ProduceConsumerQueue() {
    std::deque<std::shared_ptr<T>> left;
    {
      std::lock_guard<std::mutex> lk(queue_mutex_);
      left.swap(products_);
    }
    left.clear();  // each product's deleter returns its slot
  }

  ProduceConsumerQueue(const ProduceConsumerQueue&) = delete;
  ProduceConsumerQueue& operator=(const ProduceConsumerQueue&) = delete;

  // Takes a free slot (waiting while there is none) and lends the product
  // back to the producer for filling. On abort the product is destroyed and
  // no slot is taken.
  std::shared_ptr<T> put(std::unique_ptr<T> product, const AbortTest& abort = {}) {
    {
      std::unique_lock<std::mutex> lk(slot_mutex_);
      wait_for_count(lk, slot_free_, free_slots_, abort, __LINE__);
      --free_slots_;
    }
    // Should the wrapper not be made, its deleter runs on the unfilled
    // product: it is destroyed and the slot comes back.
    return std::shared_ptr<T>(product.release(), ProducerRelease{this, false});
  }

  // Marks a product lent by put as completely filled, so that dropping it
  // queues it.
  static void mark_filled(const std::shared_ptr<T>& product) {
    if (auto* d = std::get_deleter<ProducerRelease>(product)) d->filled = true;
  }

  // Queues a filled product for the consumers (normally called by the
  // producer wrapper's deleter).
  void commit_product(T* product) {
    std::shared_ptr<T> lent(product, ConsumerRelease{this});
    {
      std::lock_guard<std::mutex> lk(queue_mutex_);
      products_.push_back(std::move(lent));
    }
    std::lock_guard<std::mutex> lk(product_mutex_);
    ++available_;
    product_ready_.notify_one();
  }

  // The oldest queued product, waiting while there is none.
  std::shared_ptr<T> take_product(const AbortTest& abort = {}) {
    {
      std::unique_lock<std::mutex> lk(product_mutex_);
      wait_for_count(lk, product_ready_, available_, abort, __LINE__);
      --available_;
    }
    std::lock_guard<std::mutex> lk(queue_mutex_);
    std::shared_ptr<T> p = std::move(products_.front());
    products_.pop_front();
    return p;
  }

  // Returns as soon as a slot is free, without keeping it.
  void await_release(const AbortTest& abort = {}) {
    {
      std::unique_lock<std::mutex> lk(slot_mutex_);
      wait_for_count(lk, slot_free_, free_slots_, abort, __LINE__);
      --free_slots_;
    }
    give_back_slot();
  }

  uint64_t capacity() const { return capacity_; }
  uint64_t free_slots() {
    std::lock_guard<std::mutex> lk(slot_mutex_);
    return free_slots_;
  }
  uint64_t available() {
    std::lock_guard<std::mutex> lk(product_mutex_);
    return available_;
  }

 private:
  struct ProducerRelease {
    ProduceConsumerQueue* queue;
    bool filled;
    void operator()(T* product) const {
      if (!filled) {
        queue->discard(product);
        return;
      }
      try {
        queue->commit_product(product);
      } catch (const std::exception& e) {
        // The consumer wrapper's deleter has destroyed the product and
        // returned its slot.
        log_message(std::string("Exception during ProduceConsumerQueue::commit_product(): ") + e.what(), LogLevel::Error);
      }
    }
  };
  struct ConsumerRelease {
    ProduceConsumerQueue* queue;
    void operator()(T* product) const { queue->discard(product); }
  };

  void discard(T* product) {
    delete product;
    give_back_slot();
  }

  void give_back_slot() {
    std::lock_guard<std::mutex> lk(slot_mutex_);
    ++free_slots_;
    slot_free_.notify_one();
  }

  // Waits under lk while count is 0; with an abort test the wait wakes
  // regularly to poll it and raises AbortException when it answers true.
  static void wait_for_count(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, const uint64_t& count,
                             const AbortTest& abort, int line) {
    while (count == 0) {
      if (!abort) {
        cv.wait(lk);
        continue;
      }
      if (abort()) throw AbortException("Core/util/produce_consumer_queue", line);
      cv.wait_for(lk, std::chrono::milliseconds(20));
    }
  }

  std::mutex product_mutex_;
  std::condition_variable product_ready_;
  uint64_t available_ = 0;
  std::mutex slot_mutex_;
  std::condition_variable slot_free_;
  uint64_t free_slots_ = 0;
  std::mutex queue_mutex_;
  std::deque<std::shared_ptr<T>> products_;
  uint64_t capacity_;
};

}  // namespace vlx
