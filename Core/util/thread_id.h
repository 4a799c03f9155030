#pragma once
#include <pthread.h>

namespace vlx {

// The calling thread's platform handle (the key of the compute-device registry).
pthread_t current_thread_id();
// Remembers the calling thread as the host's main thread.
void init_main_thread();
// True on the remembered main thread; false everywhere before init_main_thread.
bool is_main_thread();

}  // namespace vlx
