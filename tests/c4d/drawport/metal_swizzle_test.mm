// The exchange of implementations on the classes that declare a protocol,
// on the process's Objective-C runtime: which classes are hooked, that the
// replacement reaches the original through its own name, that a second
// exchange is refused and logged, and that a helper class of another copy
// of the plug-in does not stop the hooks.
#include <gtest/gtest.h>
#include <objc/message.h>
#include <unistd.h>

#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/drawport/metal/metal_hooks.h"
#include "Platform/metal/metal.h"
#include "Platform/metal/metal_fake.h"
#include "support/log_lines.h"

@protocol SwizzleTestProtocol
@optional
- (int)ping;
@end
@protocol SwizzleTestUnused
- (int)ping;
@end

@interface SwizzleTestBase : NSObject <SwizzleTestProtocol>
@end
@implementation SwizzleTestBase
- (int)ping {
  return 1;
}
@end
// Inherits the conformance and the method.
@interface SwizzleTestChild : SwizzleTestBase
@end
@implementation SwizzleTestChild
@end
// Declares the conformance again but does not implement the method itself.
@interface SwizzleTestRedeclared : SwizzleTestBase <SwizzleTestProtocol>
@end
@implementation SwizzleTestRedeclared
@end
// Declares and implements it itself.
@interface SwizzleTestOwn : NSObject <SwizzleTestProtocol>
@end
@implementation SwizzleTestOwn
- (int)ping {
  return 10;
}
@end

namespace {

int g_calls = 0;

int counting_ping(id self, SEL) {
  ++g_calls;
  static SEL own = sel_registerName("swzltestping");
  return reinterpret_cast<int (*)(id, SEL)>(reinterpret_cast<void (*)()>(objc_msg_lookup(self, own)))(self, own) + 100;
}

int ping(id object) { return [(id<SwizzleTestProtocol>)object ping]; }

TEST(SwizzleMethods, DeclaringClassesThatImplementTheSelectorAreHookedOnce) {
  const MethodReplacement r{sel_registerName("swzltestping"),
                            reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(counting_ping)), "i@:"};
  test_support::LogMark quiet;
  swizzle_methods(@protocol(SwizzleTestUnused), @selector(ping), r);  // no class declares it
  EXPECT_TRUE(quiet.since().empty());

  id base = [SwizzleTestBase new], child = [SwizzleTestChild new], redeclared = [SwizzleTestRedeclared new],
     own = [SwizzleTestOwn new];
  swizzle_methods(@protocol(SwizzleTestProtocol), @selector(ping), r);
  g_calls = 0;
  EXPECT_EQ(ping(base), 101);
  EXPECT_EQ(ping(child), 101);
  EXPECT_EQ(ping(redeclared), 101);  // through its superclass's hooked method
  EXPECT_EQ(ping(own), 110);
  EXPECT_EQ(g_calls, 4);

  // Again: both classes that have the method already refuse the
  // replacement's name, and stay hooked once.
  test_support::LogMark mark;
  swizzle_methods(@protocol(SwizzleTestProtocol), @selector(ping), r);
  const std::vector<std::string> lines = mark.since();
  EXPECT_EQ(lines.size(), 2u);
  for (const char* cls : {"SwizzleTestBase", "SwizzleTestOwn"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("swizzle_methods: Failed to add swzltestping to ") + cls),
              lines.end());
  g_calls = 0;
  EXPECT_EQ(ping(base), 101);
  EXPECT_EQ(g_calls, 1);
  for (id o : {base, child, redeclared, own}) [(NSObject*)o release];
}

// A copy of the plug-in loaded earlier left a class of the helper's name:
// the hooks of this copy still track its queues. (In a child process, so
// that the hooks are installed there first.)
TEST(MetalHooksDeathTest, AHelperClassOfAnotherCopyDoesNotStopTheHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!metal_hooks_installed() && !objc_getClass("swzlpyx_mtl_swizzleR26")) {
          Class other = objc_allocateClassPair(objc_getClass("NSObject"), "swzlpyx_mtl_swizzleR26", 0);
          objc_registerClassPair(other);
        }
        install_metal_hooks();
        void* device = metal_fake::new_device("D");
        void* queue = metal_fake::new_command_queue(device);
        const bool tracked = find_tracked_command_queue(queue) == queue;
        metal_fake::release(queue);
        _exit(tracked && find_tracked_command_queue(queue) == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
