// The interfaces without the sibling library: this program has no
// "pyrexa.so" beside it and no loaded image exports the factory.
#include <gtest/gtest.h>

#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/interfaces/interface_loader.h"
#include "C4D/interfaces/proxy_interface.h"
#include "C4D/library/lib_slv.h"
#include "Core/util/plugin_directory.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"
#include "c4d.h"
#include "host_stub.h"

namespace {

const uint64_t kFactoryHash = kvl::type_id<kvl::c4d::LibSlvAdapterI::Factory>().hash;

// The failure line of one request: the default path and the loader's
// error text.
void expect_failure_lines(const std::string& err, int count) {
  const std::string head = "Failed to load '" + vlx::plugin_directory() + "pyrexa.so': ";
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // With too few lines, compare sees an empty piece at the end of the text and the assertion
    // leaves the helper here. The offset is never past err.size(), where compare would throw.
    ASSERT_EQ(err.compare(at, head.size(), head), 0) << err;
    const size_t end = err.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(err.substr(at, end - at).find("cannot open shared object file"), std::string::npos) << err;
    at = end + 1;
  }
  // Ending exactly at the end rules out extra output: with two lines written and a count of 1, the
  // offset would stop at the start of the second.
  EXPECT_EQ(at, err.size()) << err;
}

TEST(NoSiblingLibrary, EveryRequestWritesOneFailureLineAndGetsNull) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(slv::request_api_object(kFactoryHash), nullptr);
  EXPECT_EQ(slv::request_api_interface<kvl::c4d::LibSlvAdapterI::Factory>(), nullptr);
  expect_failure_lines(testing::internal::GetCapturedStderr(), 2);
  // The stub is still installed after both failures, which is why the second request tried the
  // load again and wrote its own line.
  EXPECT_EQ(slv::api_factory(), &slv::api_factory_stub);
}

TEST(NoSiblingLibrary, AProxyHasNoAdapterAndIsLookedForAgainOnlyAfterAChange) {
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  ASSERT_TRUE(register_fluid_container());
  ASSERT_TRUE(install_lib_slv());
  vlx::init_main_thread();
  BaseDocument* doc = GetActiveDocument();
  doc->SetFps(24);
  BaseObject* op = BaseObject::Alloc(kFluidContainerId);
  doc->InsertObject(op, nullptr);
  kvl::c4d::SlvProxyObjectI* p = nullptr;
  ASSERT_TRUE(op->Message(kvl::c4d::kProxyInterfaceMessage, &p));
  p->set_proxy_primary("volume");
  p->set_proxy_secondary("grid 7");
  op->GetDataInstance()->SetInt32(kFcSmokeChannel, 1099);  // the user's channel choice: fuel

  testing::internal::CaptureStderr();
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  // Two questions but one line: the null answer is remembered, so the second question does not
  // reach the loader.
  expect_failure_lines(testing::internal::GetCapturedStderr(), 1);
  // Without an adapter the user's choice stays.
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(op->GetDataInstance()->GetInt32(kFcSmokeChannel), 1099);

  // The host library answers from the container's own parameters.
  const auto* lib = reinterpret_cast<const LibSlvTable*>(CheckLib(kLibSlvId, 88, nullptr));
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->get_channel(op, 0), nullptr);
  LibSlvRenderSettings s{};
  slv::String channel;
  // The settings hold a pointer to the string and the call fills it in, so the string has to
  // outlive the call.
  s.smoke_channel = &channel;
  lib->render_settings(op, &s);
  EXPECT_EQ(s.frames_per_second, 24.0);
  EXPECT_EQ(channel.str(), "fuel");

  testing::internal::CaptureStderr();
  // A different text drops the remembered null, so the next question makes one new attempt.
  p->set_proxy_secondary("grid 8");
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  expect_failure_lines(testing::internal::GetCapturedStderr(), 1);
  vlx::SignalQueue::instance()->process();
  host_stub::reset();
}

}  // namespace
