#pragma once
// The shared state of the GPU framework stand-in behind metal_fake.h: live
// objects, injected failures, committed buffers and the system log, each
// under one lock (objects are made and freed on any thread).
#include <string>

#include "Platform/metal/metal_fake.h"

namespace metal_fake::detail {

void note_alive(const void* object, bool alive);
bool is_alive(const void* object);
// Consumes one injected failure of `key`, if any.
bool should_fail(const std::string& key);
// The key under which metal_fake::raise keeps the raises of a message.
std::string raise_key(const std::string& message);
void append_system_log(const std::string& line);
void note_library_path(const std::string& path);
void note_made(const void* device, const std::string& selector);
void append_committed(CommittedBuffer buffer);
// The live objects, for the per-class count.
std::vector<const void*> live_list();

}  // namespace metal_fake::detail
