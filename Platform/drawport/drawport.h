#pragma once
// Stand-in of the host's drawport framework, the layer through which the
// host's viewport draws with the GPU: results with errors, a registry of
// render-object classes registered by component id, the render-object
// interface the host calls in its draw passes, draw passes with their
// framebuffer's native handles, command lists with their context and
// Execute, contexts with their native pointers 0 to 9, and the object and
// view that a draw is for. The host side (tests) builds and drives them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BaseObject;
class BaseView;

namespace maxon {

using Int = int64_t;
using UInt64 = uint64_t;
using Id = std::string;

// The outcome of a framework call.
class Result {
 public:
  enum class Kind { ok, unsupported, failed };
  Result() = default;
  Result(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  bool ok() const { return kind_ == Kind::ok; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_ = Kind::ok;
  std::string message_;
};
inline Result OK() { return Result(); }
// The framework's answer for an operation an implementation does not offer.
inline Result UnsupportedOperationError(std::string what) {
  return Result(Result::Kind::unsupported, std::move(what));
}
inline Result FailedError(std::string what) { return Result(Result::Kind::failed, std::move(what)); }

// A value with a result.
template <typename T>
struct ResultValue {
  T value{};
  Result result;
};

// Draw-pass types.
inline const Id kDrawPassOverlay = "net.maxon.drawport.drawpasstype.overlay";
inline const Id kDrawPassObjects = "net.maxon.drawport.drawpasstype.objects";
inline const Id kDrawPassBackground = "net.maxon.drawport.drawpasstype.background";

// The registry of render-object classes.
inline const Id kRenderObjectClassesRegistry = "net.maxon.drawport.registry.renderobjectclasses";

// The framebuffer a pass draws into; native handle 1 is its GPU render
// pass descriptor.
class Framebuffer {
 public:
  void* GetNativeHandle(Int index) const { return index >= 0 && index < 4 ? handles[size_t(index)] : nullptr; }
  std::array<void*, 4> handles{};
};

class DrawPass {
 public:
  const Id& GetType() const { return type; }
  Framebuffer* GetFramebuffer() const { return framebuffer; }
  Id type = kDrawPassObjects;
  Framebuffer* framebuffer = nullptr;
};

// The drawport's context: native pointers by index (one of them the GPU
// command queue the host encodes this view on).
class DrawportContext {
 public:
  void* GetInternalPointer(Int index) const {
    asked.push_back(index);
    return index >= 0 && index < Int(pointers.size()) ? pointers[size_t(index)] : nullptr;
  }
  std::array<void*, 10> pointers{};
  // The indices asked for, in order.
  mutable std::vector<Int> asked;
};

// The host's command list of one draw: the host's own commands so far are
// flushed by Execute.
class DrawportCommandListRef {
 public:
  DrawportContext* GetContext() const { return context; }
  Result Execute(Int mode);
  DrawportContext* context = nullptr;
  // What Execute answers; the modes it was called with.
  Result execute_result;
  std::vector<Int> executed;
};

// What a draw is for: the host object and the host view.
struct DrawportObjectData {
  BaseObject* object = nullptr;
};
struct DrawportViewData {
  BaseView* view = nullptr;
};

// The interface the host calls on a render object, in its order.
class RenderObjectInterface {
 public:
  virtual ~RenderObjectInterface() = default;
  virtual UInt64 GetRenderObjectBits() const = 0;
  virtual Int GetDrawTypes() const = 0;
  virtual ResultValue<Int> GetDrawMode(const DrawportObjectData& object) const = 0;
  virtual void ResetState() = 0;
  virtual Result PrepareObject(const DrawportObjectData& object) = 0;
  virtual Result Draw(const DrawportObjectData& object, DrawportCommandListRef& commands, const DrawPass& pass,
                      const DrawportViewData& view) = 0;
  virtual Result DrawSinglePixel(const DrawportObjectData& object, DrawportCommandListRef& commands,
                                 const DrawPass& pass, const DrawportViewData& view) = 0;
  virtual Result DrawEmulated(const DrawportObjectData& object, DrawportCommandListRef& commands,
                              const DrawPass& pass, const DrawportViewData& view) = 0;
  virtual Result GetAllPrograms(std::vector<Id>& programs) = 0;
  virtual bool IsClippingAllowed() const = 0;
  virtual Int PrivateRedshift() const = 0;
};

using RenderObjectFactory = std::function<std::unique_ptr<RenderObjectInterface>()>;

// Registers a component class under its id in a registry; false when the
// id is taken there.
bool RegisterComponent(const Id& registry, const Id& component, RenderObjectFactory factory);
// A new instance of a registered class; null when none is registered.
std::unique_ptr<RenderObjectInterface> CreateComponent(const Id& registry, const Id& component);
// The ids registered in a registry, in the order of registration.
std::vector<Id> RegisteredComponents(const Id& registry);

}  // namespace maxon
