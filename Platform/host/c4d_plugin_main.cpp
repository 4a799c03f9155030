/*
 * Routes the host's entry actions to the plug-in's hooks and turns their results into 1 or 0; an
 * unknown action gives 0.
 */
#include "c4d_plugin_main.h"

#include <cstdint>

extern "C" Int32 c4d_main(Int32 action, void* p1, void* p2, void*) {
  switch (action) {
    case C4DPL_INIT_VERSION:
      // The version travels as an integer inside the pointer argument, so it is converted and
      // never dereferenced.
      return Int32(reinterpret_cast<intptr_t>(p1)) >= kPluginApiVersion ? 1 : 0;
    case C4DPL_INIT:
      return PluginStart() ? 1 : 0;
    case C4DPL_MESSAGE:
      return PluginMessage(Int32(reinterpret_cast<intptr_t>(p1)), p2) ? 1 : 0;
    case C4DPL_END:
      PluginEnd();
      return 1;
    default:
      return 0;
  }
}
