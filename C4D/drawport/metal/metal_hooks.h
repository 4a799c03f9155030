#pragma once
// The runtime side of the hooks (Objective-C++ only): exchanging a
// selector's implementation on every class that declares a protocol.
#include <objc/runtime.h>

// A replacement method: its name (the selector that reaches the original
// implementation once exchanged), its implementation and type encoding.
struct MethodReplacement {
  SEL name;
  IMP implementation;
  const char* types;
};

// For every class registered in the process, the nearest class of its
// superclass chain (itself included) that itself declares the protocol,
// each once, in the order of the class pointers; on each of them that
// itself implements `selector`, adds the replacement under its own name and
// exchanges the two implementations. A class that already has a method of
// the replacement's name is left alone (logged).
void swizzle_methods(Protocol* protocol, SEL selector, const MethodReplacement& replacement);
