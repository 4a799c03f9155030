// The fluid container's proxy interface: the two texts and the adapter that
// the sibling library's factory builds from them (the interface query is
// one of the container's messages).
#include <memory>
#include <mutex>

#include "C4D/interfaces/interface_loader.h"
#include "C4D/object/fluid_container.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"

namespace {

// The channel choice that a proxy's renderers report (temperature).
constexpr Int32 kProxySmokeChannel = kChannelTemperature;

const char* text_or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

std::string C4DFluidContainer::get_proxy_string(Int32 id) {
  const BaseContainer* bc = data();
  return bc ? bc->GetString(id).GetUtf8() : std::string();
}

void C4DFluidContainer::set_proxy_string(Int32 id, const std::string& utf8) {
  std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
  const String value = String::FromUtf8(utf8);
  BaseContainer* bc = data();
  if (!bc || bc->GetString(id) == value) return;
  bc->SetString(id, value);
  proxy_up_to_date_ = false;
  adapter_.reset();
}

void C4DFluidContainer::update_adapter() {
  std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
  const std::string primary = get_proxy_string(kFcProxyPrimary);
  const std::string secondary = get_proxy_string(kFcProxySecondary);
  // Texts changed behind the setters (an undo, a scene read into the
  // object) count as a change too.
  if (proxy_up_to_date_ && primary == proxy_primary_text_ && secondary == proxy_secondary_text_) return;
  proxy_primary_text_ = primary;
  proxy_secondary_text_ = secondary;
  // An adapter of other texts is not kept (the setters have dropped it
  // already).
  if (proxy_primary_text_.empty() || proxy_secondary_text_.empty()) adapter_.reset();
  if (!proxy_primary_text_.empty() && !proxy_secondary_text_.empty()) {
    BaseDocument* doc = Get() ? Get()->GetDocument() : nullptr;
    kvl::c4d::LibSlvAdapterI* made = nullptr;
    if (auto* factory = slv::request_api_interface<kvl::c4d::LibSlvAdapterI::Factory>()) {
      made = factory->create(doc, proxy_primary_text_.c_str(), proxy_secondary_text_.c_str());
      factory->release();
    }
    adapter_.reset(made);
    // The channel choice the adapter reports is set only when there is an
    // adapter: without one the user's choice stays.
    if (adapter_ && Get()) {
      if (vlx::is_main_thread()) {
        Get()->GetDataInstance()->SetInt32(kFcSmokeChannel, kProxySmokeChannel);
      } else {
        // Host objects are written on the main thread only; a container
        // gone by then is left alone.
        std::weak_ptr<C4DFluidContainer*> token = liveness_;
        vlx::post_to_main_thread([token] {
          if (std::shared_ptr<C4DFluidContainer*> self = token.lock())
            if (BaseContainer* bc = (*self)->data()) bc->SetInt32(kFcSmokeChannel, kProxySmokeChannel);
        });
      }
    }
  }
  proxy_up_to_date_ = true;
}

void C4DFluidContainer::set_proxy_primary(const char* text) { set_proxy_string(kFcProxyPrimary, text ? text : ""); }
void C4DFluidContainer::set_proxy_secondary(const char* text) {
  set_proxy_string(kFcProxySecondary, text ? text : "");
}

const char* C4DFluidContainer::get_proxy_primary() {
  std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
  update_adapter();
  return text_or_null(proxy_primary_text_);
}

const char* C4DFluidContainer::get_proxy_secondary() {
  std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
  update_adapter();
  return text_or_null(proxy_secondary_text_);
}

kvl::c4d::LibSlvAdapterI* C4DFluidContainer::proxy_adapter() {
  std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
  update_adapter();
  return adapter_.get();
}
