// A fluid container's proxy interface through the host stand-in, with the
// sibling library's adapter factory (the fixture library "pyrexa.so"
// beside this program): the interface query and its casts, the lazy
// adapter, its release on a change, the channel choice written on the main
// thread, and concurrent use.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/interfaces/interface_loader.h"
#include "C4D/object/fluid_container.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/api_library_fixture.h"

namespace {

using kvl::c4d::SlvProxyObjectI;
using test_support::ApiFixtureRecord;
using test_support::fixture_record;
using test_support::kFixtureHandle;
using test_support::kFixtureRefusedText;

// Drives a container's proxy interface from outside: a message hands out the interface, the
// setters store two texts in the parameters, and the first question for the adapter asks the
// sibling library's factory to create one. The container keeps that adapter, or a refusal, until a
// text differs, and releases it on a change or with the container itself. A new adapter also sets
// the smoke channel, through the signal queue when the question came from another thread. The
// fixture's record counts creations and releases, so the library has to stay loaded until the
// containers are gone.
const std::string kFileLibrary = std::string(VLX_API_FIXTURE_DIR) + "/pyrexa.so";

// The fixture library's record; null while it is not loaded.
ApiFixtureRecord* factory_record() { return fixture_record(kFileLibrary); }

struct ProxyTest : ::testing::Test {
  void SetUp() override {
    // Starts without the library, so a test can take a null record as proof that the factory was
    // not asked for.
    slv::unload_api_library();
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10001, "A fluid simulation box");
    ASSERT_TRUE(register_fluid_container());
    // Declares the test's thread the main one. Channel choices are written directly on it and are
    // queued from other threads.
    vlx::init_main_thread();
    doc = GetActiveDocument();
  }
  void TearDown() override {
    // Queued channel writes run while the containers they refer to still exist.
    vlx::SignalQueue::instance()->process();
    // The containers give their adapters back before the library goes.
    host_stub::reset();
    slv::unload_api_library();
  }
  BaseObject* add_container() {
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    return op;
  }
  static C4DFluidContainer* fc(BaseObject* op) { return op->GetNodeData<C4DFluidContainer>(); }
  // What another plug-in does: asks the container for its interface.
  static SlvProxyObjectI* interface_of(BaseObject* op) {
    SlvProxyObjectI* p = nullptr;
    EXPECT_TRUE(op->Message(kvl::c4d::kProxyInterfaceMessage, &p));
    return p;
  }
  // The interface of a new container with both texts set.
  SlvProxyObjectI* proxy(BaseObject*& op, const char* primary = "volume", const char* secondary = "grid 7") {
    // The container comes back through the reference parameter. Setting the texts builds nothing,
    // so callers can still watch the first question do the work.
    op = add_container();
    SlvProxyObjectI* p = interface_of(op);
    p->set_proxy_primary(primary);
    p->set_proxy_secondary(secondary);
    return p;
  }
  static std::string text(const char* s) { return s ? s : "(null)"; }
  BaseDocument* doc = nullptr;
};

TEST_F(ProxyTest, TheInterfaceQueryHandsOutAnInterfaceThatCastsToItsTypesOnly) {
  BaseObject* op = add_container();
  SlvProxyObjectI* p = interface_of(op);
  ASSERT_NE(p, nullptr);
  kvl::Interface* root = p;
  // Comparing as void* checks the exact address. A class with several bases can have a different
  // address for each, so cast has to return the pointer adjusted to the type asked for; the caller
  // reads it as that type without further conversion.
  EXPECT_EQ(p->cast(kvl::type_id<kvl::Interface>()), static_cast<void*>(root));
  EXPECT_EQ(p->cast(kvl::type_id<SlvProxyObjectI>()), static_cast<void*>(p));
  EXPECT_EQ(p->cast(kvl::type_id<C4DFluidContainer>()), static_cast<void*>(fc(op)));
  EXPECT_EQ(kvl::interface_cast<C4DFluidContainer>(root), fc(op));
  EXPECT_EQ(p->cast(kvl::type_id<kvl::c4d::LibSlvAdapterI::Factory>()), nullptr);
  // An unknown hash gives null, which lets a caller probe for a type without knowing what the
  // object supports.
  EXPECT_EQ(p->cast(kvl::TypeId{"x", 1, 1}), nullptr);
  // Without a place for the answer the message is the host's default.
  EXPECT_TRUE(op->Message(kvl::c4d::kProxyInterfaceMessage, nullptr));
}

TEST_F(ProxyTest, ThePrimaryTextAloneMakesAProxyWithoutAnAdapter) {
  BaseObject* op = add_container();
  SlvProxyObjectI* p = interface_of(op);
  p->set_proxy_primary("volume");
  EXPECT_EQ(op->GetDataInstance()->GetString(kFcProxyPrimary).GetUtf8(), "volume");
  EXPECT_EQ(text(p->get_proxy_primary()), "volume");
  // A text that was not set reads as a null pointer, not as an empty string, so callers have to
  // check before using it.
  EXPECT_EQ(p->get_proxy_secondary(), nullptr);
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  EXPECT_EQ(factory_record(), nullptr);  // the factory was not looked for
  maxon::String help;
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "Allows old 3rd party renderers to render Pyrexa volumes");
  EXPECT_EQ(fc(op)->GetHandleCount(op), 0);
}

TEST_F(ProxyTest, BothTextsBuildTheAdapterOnceAtTheFirstQuestion) {
  BaseObject* op = nullptr;
  SlvProxyObjectI* p = proxy(op);
  EXPECT_EQ(factory_record(), nullptr);  // lazy: nothing asked yet
  // Makes sure the channel does not start at 1098; otherwise the equality check further down would
  // hold without a write.
  EXPECT_NE(op->GetDataInstance()->GetInt32(kFcSmokeChannel), 1098);

  kvl::c4d::LibSlvAdapterI* adapter = p->proxy_adapter();
  ASSERT_NE(adapter, nullptr);
  const ApiFixtureRecord* r = factory_record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->factory_requests, 1);
  // The factory is needed just for the creation and is given back within the same question; the
  // adapter lives on without it.
  EXPECT_EQ(r->factories_released, 1);
  EXPECT_EQ(r->creates, 1);
  EXPECT_STREQ(r->last_primary, "volume");
  EXPECT_STREQ(r->last_secondary, "grid 7");
  EXPECT_EQ(r->last_document, doc);
  // No queue was processed in between: on the main thread the choice is written before
  // proxy_adapter returns.
  EXPECT_EQ(op->GetDataInstance()->GetInt32(kFcSmokeChannel), 1098);

  EXPECT_EQ(p->proxy_adapter(), adapter);
  EXPECT_EQ(text(p->get_proxy_secondary()), "grid 7");
  EXPECT_EQ(r->factory_requests, 1);
  // The second question is answered from the stored adapter, so both counters stay at 1.
  EXPECT_EQ(r->creates, 1);
}

TEST_F(ProxyTest, AChangedTextReleasesTheAdapterAtOnceAndTheSameTextKeepsIt) {
  BaseObject* op = nullptr;
  SlvProxyObjectI* p = proxy(op);
  kvl::c4d::LibSlvAdapterI* first = p->proxy_adapter();
  const ApiFixtureRecord* r = factory_record();
  ASSERT_NE(r, nullptr);

  // The setter compares before it acts. Releasing on an equal text would invalidate the pointer
  // that a caller still holds.
  p->set_proxy_secondary("grid 7");
  EXPECT_EQ(r->adapters_released, 0);
  EXPECT_EQ(p->proxy_adapter(), first);

  p->set_proxy_secondary("grid 8");
  EXPECT_EQ(r->adapters_released, 1);  // at once, before any question
  ASSERT_NE(p->proxy_adapter(), nullptr);
  EXPECT_EQ(r->creates, 2);
  EXPECT_STREQ(r->last_secondary, "grid 8");

  p->set_proxy_primary("");
  EXPECT_EQ(r->adapters_released, 2);
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  // An empty text counts as unset and reads back as null. The proxy then has no adapter and the
  // factory is not asked, so creates stays at 2.
  EXPECT_EQ(p->get_proxy_primary(), nullptr);
  EXPECT_EQ(r->creates, 2);
}

TEST_F(ProxyTest, TextsChangedBehindTheSettersAreNoticedAtTheNextQuestion) {
  BaseObject* op = nullptr;
  SlvProxyObjectI* p = proxy(op);
  ASSERT_NE(p->proxy_adapter(), nullptr);
  // An undo puts other texts back into the parameters.
  op->GetDataInstance()->SetString(kFcProxySecondary, String("grid 3"));
  // Nothing told the container about the change, so each question has to compare the parameters
  // with the texts the adapter was built from.
  ASSERT_NE(p->proxy_adapter(), nullptr);
  EXPECT_EQ(factory_record()->creates, 2);
  EXPECT_STREQ(factory_record()->last_secondary, "grid 3");
  op->GetDataInstance()->RemoveData(kFcProxyPrimary);
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  // Two releases: the "grid 7" adapter when "grid 3" was noticed, and the "grid 3" adapter when
  // the primary text was found missing.
  EXPECT_EQ(factory_record()->adapters_released, 2);
}

// Without an adapter nothing reports the temperature channel, so the
// user's channel choice stays.
TEST_F(ProxyTest, ARefusedAdapterStaysNullUntilTheNextChangeAndLeavesTheChannelChoice) {
  BaseObject* op = nullptr;
  SlvProxyObjectI* p = proxy(op, kFixtureRefusedText);
  op->GetDataInstance()->SetInt32(kFcSmokeChannel, 1099);  // the user's choice: fuel
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  EXPECT_EQ(p->proxy_adapter(), nullptr);
  // The refusal is remembered like an adapter would be, so the second null costs no further call
  // to the factory.
  EXPECT_EQ(factory_record()->creates, 1);
  // Runs anything still waiting, so a channel write that was merely delayed would show up in the
  // check below.
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(op->GetDataInstance()->GetInt32(kFcSmokeChannel), 1099);
}

TEST_F(ProxyTest, AQuestionOnAnotherThreadLeavesTheChannelChoiceToTheMainThread) {
  BaseObject* op = add_container();
  BaseObject* gone = add_container();
  for (BaseObject* o : {op, gone}) {
    interface_of(o)->set_proxy_primary("volume");
    interface_of(o)->set_proxy_secondary("grid 7");
  }
  // Kept to show that the worker's question changed nothing by itself, not even after the thread
  // has ended.
  const Int32 before = op->GetDataInstance()->GetInt32(kFcSmokeChannel);
  ASSERT_NE(before, 1098);
  std::thread worker([&] {
    EXPECT_NE(interface_of(op)->proxy_adapter(), nullptr);
    EXPECT_NE(interface_of(gone)->proxy_adapter(), nullptr);
  });
  worker.join();
  EXPECT_EQ(op->GetDataInstance()->GetInt32(kFcSmokeChannel), before);
  // A container deleted before the main thread gets to it is left alone.
  gone->Remove();
  // Freed while its channel write is still queued. Processing the queue must find that this
  // container is gone and still serve the other one.
  BaseObject::Free(gone);
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(op->GetDataInstance()->GetInt32(kFcSmokeChannel), 1098);
}

TEST_F(ProxyTest, ACopyCarriesTheTextsAndBuildsAnAdapterOfItsOwn) {
  BaseObject* op = nullptr;
  SlvProxyObjectI* p = proxy(op);
  kvl::c4d::LibSlvAdapterI* original = p->proxy_adapter();
  auto* copy = static_cast<BaseObject*>(op->GetClone(COPYFLAGS::NONE, nullptr));
  ASSERT_NE(copy, nullptr);
  doc->InsertObject(copy, nullptr);
  kvl::c4d::LibSlvAdapterI* own = interface_of(copy)->proxy_adapter();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, original);
  // Two creations: the clone copies the texts but not the adapter pointer. Sharing it would
  // release the same adapter twice when both containers are deleted.
  EXPECT_EQ(factory_record()->creates, 2);
  // Deleting a container gives its adapter back.
  copy->Remove();
  BaseObject::Free(copy);
  // One release belongs to the deleted copy; the original's adapter is untouched.
  EXPECT_EQ(factory_record()->adapters_released, 1);
}

TEST_F(ProxyTest, ConcurrentQuestionsAndChangesNeverUseAReleasedAdapter) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  c->set_proxy_primary("volume");
  c->set_proxy_secondary("grid 0");
  std::atomic<int> answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // One thread changes the text at 0, 10, 20 and so on up to 190. The change at 0 sets the
        // text already there, which leaves 19 real changes for the other threads to run into.
        if (t == 0 && i % 10 == 0) c->set_proxy_secondary(("grid " + std::to_string(i)).c_str());
        // The adapter is used inside the callback and not kept as a pointer, because a change on
        // another thread may release it as soon as the callback has returned.
        c->with_proxy_adapter([&](kvl::c4d::LibSlvAdapterI* a) {
          if (a && a->get_handle() == kFixtureHandle) ++answers;
        });
      }
    });
  for (std::thread& th : threads) th.join();
  // Four threads with 200 questions each make 800, so no question met a null or a wrong handle,
  // even in the middle of a change.
  EXPECT_EQ(answers.load(), 800);
  const ApiFixtureRecord* r = factory_record();
  // Each adapter that was created has been released again except the one the container still
  // holds. A leak or a double release would break the balance.
  EXPECT_EQ(r->creates, r->adapters_released + 1);
}

}  // namespace
