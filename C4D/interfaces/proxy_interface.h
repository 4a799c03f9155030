#pragma once
// The proxy interfaces between a fluid container and the volume of another
// product that it stands in for. The other product asks the container for
// its SlvProxyObjectI (host message kProxyInterfaceMessage), writes the two
// proxy texts, and the container then builds a LibSlvAdapterI from them
// through the adapter factory that the sibling library serves; the plug-in's
// host library answers from that adapter. Header only: the libraries on
// both sides compile it.
#include <cstdint>

#include "C4D/interfaces/kvl_interface.h"
#include "C4D/interfaces/slv_api.h"
#include "c4d_types.h"

class BaseDocument;

namespace kvl::c4d {

// The host message that asks a fluid container for its proxy interface;
// its data is the address of a SlvProxyObjectI pointer.
constexpr Int32 kProxyInterfaceMessage = 1054713;

// What the other product builds from the two proxy texts: the volume's
// transform, its channels and shaders, and a handle of its own. The
// meaning of the arguments and results is the other product's.
class LibSlvAdapterI : public InterfaceCast<LibSlvAdapterI, Interface> {
 public:
  static constexpr char kTypeName[kTypeNameBytes] = "S3c4d14LibSlvAdapterI";

  virtual void get_transform(Matrix& matrix, Vector& a, Vector& b) = 0;
  // Owned by the caller, given back through its release.
  virtual slv::ChannelC4D* get_channel(intptr_t argument) = 0;
  virtual slv::ShaderC4D* get_shader(intptr_t argument) = 0;
  virtual intptr_t get_handle() = 0;

  // Makes adapters; served by the sibling library's factory.
  class Factory : public InterfaceCast<Factory, Interface> {
   public:
    static constexpr char kTypeName[kTypeNameBytes] = "S3c4d14LibSlvAdapterI7Factory";

    // A new adapter for the two texts (zero-terminated UTF-8), owned by the
    // caller; null when none can be made.
    virtual LibSlvAdapterI* create(BaseDocument* document, const char* primary, const char* secondary) = 0;
  };
};

// A fluid container's proxy interface. The container owns it: the receiver
// never releases it, and it lives as long as the container object.
class SlvProxyObjectI : public InterfaceCast<SlvProxyObjectI, Interface> {
 public:
  static constexpr char kTypeName[kTypeNameBytes] = "S3c4d15SlvProxyObjectI";

  // UTF-8 texts. Setting a text to another value drops the adapter at once;
  // the getters first bring the adapter up to date with the texts, then
  // answer (null for an empty text or no adapter). The adapter stays the
  // container's.
  virtual void set_proxy_primary(const char* text) = 0;
  virtual const char* get_proxy_primary() = 0;
  virtual void set_proxy_secondary(const char* text) = 0;
  virtual const char* get_proxy_secondary() = 0;
  virtual LibSlvAdapterI* proxy_adapter() = 0;
};

}  // namespace kvl::c4d
