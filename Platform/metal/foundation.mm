#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/metal/fake_metal_state.h"
#include "Platform/metal/foundation.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wobjc-root-class"
@implementation NSObject
+ (id)alloc {
  NSObject* o = class_createInstance(self, 0);
  o->retain_count_ = 1;
  metal_fake::detail::note_alive(o, true);
  return o;
}
+ (id)new {
  return [[self alloc] init];
}
+ (Class)class {
  return self;
}
- (id)init {
  return self;
}
- (id)retain {
  __atomic_add_fetch(&retain_count_, 1, __ATOMIC_RELAXED);
  return self;
}
- (void)release {
  if (__atomic_sub_fetch(&retain_count_, 1, __ATOMIC_ACQ_REL) == 0) [self dealloc];
}
- (NSUInteger)retainCount {
  return NSUInteger(__atomic_load_n(&retain_count_, __ATOMIC_RELAXED));
}
- (void)dealloc {
  metal_fake::detail::note_alive(self, false);
  object_dispose(self);
}
- (Class)class {
  return object_getClass(self);
}
// A new reference, as every creating message of this stand-in returns.
- (NSString*)description {
  return [NSString stringWithUTF8String:class_getName(object_getClass(self))];
}
@end
#pragma GCC diagnostic pop

@implementation NSString
+ (NSString*)stringWithUTF8String:(const char*)text {
  return [[self alloc] initWithUTF8String:text];
}
- (id)initWithUTF8String:(const char*)text {
  self = [super init];
  text_ = strdup(text ? text : "");
  return self;
}
- (const char*)UTF8String {
  return text_;
}
- (NSString*)description {
  return [self retain];
}
- (void)dealloc {
  free(text_);
  [super dealloc];
}
@end

@implementation NSError
- (id)initWithDescription:(const char*)text {
  self = [super init];
  description_ = [NSString stringWithUTF8String:text];
  return self;
}
- (NSString*)localizedDescription {
  return description_;
}
- (NSString*)description {
  return [description_ retain];
}
- (void)dealloc {
  [description_ release];
  [super dealloc];
}
@end

extern "C" void NSLog(NSString* format, ...) {
  std::string line;
  va_list args;
  va_start(args, format);
  for (const char* p = format ? [format UTF8String] : ""; *p; ++p) {
    if (*p != '%' || !p[1]) {
      line += *p;
      continue;
    }
    ++p;
    if (*p == '@') {
      id object = va_arg(args, id);
      if (!object) {
        line += "(null)";
        continue;
      }
      NSString* text = [object description];
      line += [text UTF8String];
      [text release];
    } else if (*p == 's') {
      const char* s = va_arg(args, const char*);
      line += s ? s : "(null)";
    } else if (*p == 'd') {
      line += std::to_string(va_arg(args, int));
    } else {
      line += *p;
    }
  }
  va_end(args);
  metal_fake::detail::append_system_log(line);
}
