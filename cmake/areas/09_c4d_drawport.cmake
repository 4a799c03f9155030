# The host's drawport: its stand-in (Platform/drawport), the bridge to the
# host's GPU objects (method hooks, tracked command queues, look-ups of the
# host's pass, queue and viewport) and the container's render object.
vlx_area(drawport_platform
  LIBRARY plugin
  SOURCES Platform/drawport/drawport.cpp
)

vlx_area(metal_bridge
  SOURCES
    C4D/drawport/metal/drawport_metal_util.cpp
    C4D/drawport/metal/metal_hooks.mm
  DEPENDS preview drawport_platform
  LIBS vlx_objc
)

# Registers its class from a static initialiser: a library that holds it
# must keep its object file (the tests reference the class).
vlx_area(c4d_drawport
  SOURCES C4D/drawport/metal/fluid_container_renderer.cpp
  DEPENDS c4d metal_bridge
)
