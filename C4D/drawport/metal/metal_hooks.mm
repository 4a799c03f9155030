#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <objc/message.h>
#include <set>
#include <string>

#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/drawport/metal/metal_hooks.h"
#include "Core/util/logger.h"
#include "Platform/metal/metal.h"

namespace {

constexpr const char* kHelperClass = "swzlpyx_mtl_swizzleR26";
constexpr const char* kNewQueue = "swzlnewCommandQueueR26";
constexpr const char* kNewQueueWithMax = "swzlnewCommandQueueWithMaxCommandBufferCountR26:";
constexpr const char* kDeallocQueue = "swzldeallocCommandQueueR26";
constexpr const char* kSetLineWidth = "swzlsetLineWidthR26:";
constexpr uint32_t kMarkerBits = 0x41458794u;

// Function pointers of another signature, through the generic one (the
// runtime calls each with the arguments of its selector).
template <typename To, typename From>
To function_cast(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// Each replacement sends its own selector, which after the exchange runs
// the framework's implementation.
id new_queue(id self, SEL) {
  static SEL own = sel_registerName(kNewQueue);
  id queue = function_cast<id (*)(id, SEL)>(objc_msg_lookup(self, own))(self, own);
  track_command_queue(queue);
  return queue;
}

id new_queue_with_max(id self, SEL, NSUInteger count) {
  static SEL own = sel_registerName(kNewQueueWithMax);
  id queue = function_cast<id (*)(id, SEL, NSUInteger)>(objc_msg_lookup(self, own))(self, own, count);
  track_command_queue(queue);
  return queue;
}

void dealloc_queue(id self, SEL) {
  static SEL own = sel_registerName(kDeallocQueue);
  untrack_command_queue(self);
  function_cast<void (*)(id, SEL)>(objc_msg_lookup(self, own))(self, own);
}

void set_line_width(id self, SEL, float width) {
  static SEL own = sel_registerName(kSetLineWidth);
  uint32_t bits;
  std::memcpy(&bits, &width, sizeof bits);
  if (bits == kMarkerBits) return;
  function_cast<void (*)(id, SEL, float)>(objc_msg_lookup(self, own))(self, own, width);
}

std::string types(std::initializer_list<const char*> parts) {
  std::string t;
  for (const char* p : parts) t += p;
  return t;
}

struct Replacements {
  std::string new_queue_types = types({@encode(id), @encode(id), @encode(SEL)});
  std::string new_queue_with_max_types = types({@encode(id), @encode(id), @encode(SEL), @encode(NSUInteger)});
  std::string dealloc_types = types({@encode(void), @encode(id), @encode(SEL)});
  std::string line_width_types = types({@encode(void), @encode(id), @encode(SEL), @encode(float)});
  MethodReplacement new_queue_r{sel_registerName(kNewQueue), function_cast<IMP>(new_queue),
                                new_queue_types.c_str()};
  MethodReplacement new_queue_with_max_r{sel_registerName(kNewQueueWithMax), function_cast<IMP>(new_queue_with_max),
                                         new_queue_with_max_types.c_str()};
  MethodReplacement dealloc_r{sel_registerName(kDeallocQueue), function_cast<IMP>(dealloc_queue),
                              dealloc_types.c_str()};
  MethodReplacement line_width_r{sel_registerName(kSetLineWidth), function_cast<IMP>(set_line_width),
                                 line_width_types.c_str()};
};

// The helper class carries the replacements as its instance methods. Another
// copy of the plug-in in the process may have made a class of that name
// already: then its class stays as it is, and the replacements of this copy
// are added from this copy's own table (classes that copy hooked already
// refuse them, and are logged).
void make_helper_class(const Replacements& r) {
  if (objc_getClass(kHelperClass)) {
    vlx::log_message(std::string("install_metal_hooks: ") + kHelperClass + " exists already", vlx::LogLevel::Info);
    return;
  }
  Class helper = objc_allocateClassPair(objc_getClass("NSObject"), kHelperClass, 0);
  if (!helper) return;
  for (const MethodReplacement* m : {&r.new_queue_r, &r.new_queue_with_max_r, &r.dealloc_r, &r.line_width_r})
    class_addMethod(helper, m->name, m->implementation, m->types);
  objc_registerClassPair(helper);
}

// Whether the class itself lists the method (not through a superclass).
bool has_own_method(Class k, SEL selector) {
  unsigned int count = 0;
  Method* methods = class_copyMethodList(k, &count);
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) found = sel_isEqual(method_getName(methods[i]), selector);
  std::free(methods);
  return found;
}

// The process's protocol of that name, as the classes that adopt it
// registered it; the compiler's own reference only when none is registered
// (a protocol object that is only referenced from this file may not be the
// one the runtime knows).
Protocol* protocol_named(const char* name, Protocol* fallback) {
  Protocol* p = objc_getProtocol(name);
  return p ? p : fallback;
}

}  // namespace

void swizzle_methods(Protocol* protocol, SEL selector, const MethodReplacement& replacement) {
  const int n = objc_getClassList(nullptr, 0);
  if (n <= 0) return;
  Class* all = static_cast<Class*>(std::calloc(size_t(n), sizeof(Class)));
  const int got = objc_getClassList(all, n);
  std::set<uintptr_t> conforming;
  for (int i = 0; i < got && i < n; ++i)
    for (Class k = all[i]; k; k = class_getSuperclass(k))
      if (class_conformsToProtocol(k, protocol)) {
        conforming.insert(reinterpret_cast<uintptr_t>(k));
        break;
      }
  std::free(all);
  for (uintptr_t p : conforming) {
    Class k = reinterpret_cast<Class>(p);
    if (!has_own_method(k, selector)) continue;
    if (!class_addMethod(k, replacement.name, replacement.implementation, replacement.types)) {
      vlx::log_message(std::string("swizzle_methods: Failed to add ") + sel_getName(replacement.name) + " to " +
                           class_getName(k),
                       vlx::LogLevel::Error);
      continue;
    }
    method_exchangeImplementations(class_getInstanceMethod(k, selector), class_getInstanceMethod(k, replacement.name));
  }
}

namespace {
std::once_flag g_install_once;
std::atomic<bool> g_installed{false};
}  // namespace

void install_metal_hooks() {
  std::call_once(g_install_once, [] {
    static const Replacements* r = new Replacements;
    // Makes sure the framework's classes are registered.
    [(NSObject*)MTLCreateSystemDefaultDevice() release];
    make_helper_class(*r);
    Protocol* device = protocol_named("MTLDevice", @protocol(MTLDevice));
    Protocol* queue = protocol_named("MTLCommandQueue", @protocol(MTLCommandQueue));
    Protocol* encoder = protocol_named("MTLRenderCommandEncoder", @protocol(MTLRenderCommandEncoder));
    swizzle_methods(device, @selector(newCommandQueue), r->new_queue_r);
    swizzle_methods(device, @selector(newCommandQueueWithMaxCommandBufferCount:), r->new_queue_with_max_r);
    swizzle_methods(queue, @selector(dealloc), r->dealloc_r);
    swizzle_methods(encoder, @selector(setLineWidth:), r->line_width_r);
    g_installed = true;
  });
}

bool metal_hooks_installed() { return g_installed; }
