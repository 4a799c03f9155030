#pragma once
// Stand-in of the object framework's base: the root class with reference
// counting, strings, errors and the system log, on the GNU Objective-C
// runtime. Objective-C++ only.
#include <objc/runtime.h>

#include "Platform/metal/metal_types.h"

#if defined(__clang__)
#define SLV_ROOT_CLASS __attribute__((objc_root_class))
#else
#define SLV_ROOT_CLASS
#endif

@class NSString;

// The root class: instances start with one reference; the last release
// sends dealloc, which frees the object.
SLV_ROOT_CLASS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wobjc-root-class"
@interface NSObject {
  Class isa;
  long retain_count_;
}
+ (id)alloc;
+ (id)new;
+ (Class)class;
- (id)init;
- (id)retain;
- (void)release;
- (NSUInteger)retainCount;
- (void)dealloc;
- (Class)class;
- (NSString*)description;
@end
#pragma GCC diagnostic pop

@interface NSString : NSObject {
  char* text_;
}
+ (NSString*)stringWithUTF8String:(const char*)text;  // a new string, +1
- (id)initWithUTF8String:(const char*)text;
- (const char*)UTF8String;
@end

@interface NSError : NSObject {
  NSString* description_;
}
- (id)initWithDescription:(const char*)text;
- (NSString*)localizedDescription;
@end

// Appends one line to the system log: the format with each %@ replaced by
// the argument's description and %s by a C string.
extern "C" void NSLog(NSString* format, ...);
