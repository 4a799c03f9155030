/*
 * Carries texture, sampler, blending, draw and pass settings as integers and plain aggregates,
 * which can be copied and stored without a framework object. The recorded states in metal_fake.h
 * are built from these types. The only logic is a region builder and a texel size lookup; neither
 * keeps state, so no order of calls matters.
 */
#pragma once
// Stand-in of the GPU framework's plain value types: the enumerations and
// structures that its messages take and return. Plain C++, so that code
// that never sends a message itself can still name them. The numbers are
// this stand-in's own.
#include <cstdint>

using NSUInteger = unsigned long;
using NSInteger = long;

enum MTLPixelFormat : NSUInteger {
  MTLPixelFormatInvalid = 0,
  MTLPixelFormatR32Float = 55,
  MTLPixelFormatRGBA8Unorm = 70,
  MTLPixelFormatBGRA8Unorm = 80,
  MTLPixelFormatRGBA16Float = 115,
  MTLPixelFormatRGBA32Float = 125,
  MTLPixelFormatDepth32Float = 252,
  MTLPixelFormatStencil8 = 253,
  MTLPixelFormatDepth32Float_Stencil8 = 260,
};

enum MTLTextureType : NSUInteger {
  MTLTextureType1D = 0,
  MTLTextureType1DArray = 1,
  MTLTextureType2D = 2,
  MTLTextureType2DArray = 3,
  MTLTextureType2DMultisample = 4,
  MTLTextureTypeCube = 5,
  MTLTextureType3D = 7,
};

enum MTLSamplerMinMagFilter : NSUInteger {
  MTLSamplerMinMagFilterNearest = 0,
  MTLSamplerMinMagFilterLinear = 1,
};

enum MTLSamplerAddressMode : NSUInteger {
  MTLSamplerAddressModeClampToEdge = 0,
  MTLSamplerAddressModeRepeat = 2,
  MTLSamplerAddressModeClampToZero = 4,
};

enum MTLBlendFactor : NSUInteger {
  MTLBlendFactorZero = 0,
  MTLBlendFactorOne = 1,
  MTLBlendFactorSourceAlpha = 4,
  MTLBlendFactorOneMinusSourceAlpha = 5,
};

enum MTLBlendOperation : NSUInteger {
  MTLBlendOperationAdd = 0,
};

// Shared is zero, so a bit test cannot detect it; Managed is bit 4, the value 16.
enum MTLResourceOptions : NSUInteger {
  MTLResourceStorageModeShared = 0,
  MTLResourceStorageModeManaged = 1ul << 4,
};

enum MTLPrimitiveType : NSUInteger {
  MTLPrimitiveTypePoint = 0,
  MTLPrimitiveTypeLine = 1,
  MTLPrimitiveTypeLineStrip = 2,
  MTLPrimitiveTypeTriangle = 3,
  MTLPrimitiveTypeTriangleStrip = 4,
};

enum MTLIndexType : NSUInteger {
  MTLIndexTypeUInt16 = 0,
  MTLIndexTypeUInt32 = 1,
};

enum MTLLoadAction : NSUInteger {
  MTLLoadActionDontCare = 0,
  MTLLoadActionLoad = 1,
  MTLLoadActionClear = 2,
};

enum MTLStoreAction : NSUInteger {
  MTLStoreActionDontCare = 0,
  MTLStoreActionStore = 1,
  MTLStoreActionMultisampleResolve = 2,
};

struct MTLOrigin {
  NSUInteger x, y, z;
};
struct MTLSize {
  NSUInteger width, height, depth;
};
struct MTLRegion {
  MTLOrigin origin;
  MTLSize size;
};
// Takes the origin first, then extents rather than end coordinates: (0, 0, 2, 8, 8, 1) covers only
// slice z = 2. All six arguments share one type, so the compiler does not catch a swapped pair.
inline MTLRegion MTLRegionMake3D(NSUInteger x, NSUInteger y, NSUInteger z, NSUInteger width, NSUInteger height,
                                 NSUInteger depth) {
  return MTLRegion{{x, y, z}, {width, height, depth}};
}

// Member order matters: metal_fake.h fills this by position, where {0, 0, 0, 0, 0, 1} sets zfar to
// 1.
struct MTLViewport {
  double originX, originY, width, height, znear, zfar;
};

struct MTLClearColor {
  double red, green, blue, alpha;
};

// The bytes of one texel of a format (0 for an unknown one).
inline unsigned bytes_per_texel(MTLPixelFormat f) {
  switch (f) {
    case MTLPixelFormatR32Float: return 4;
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatBGRA8Unorm: return 4;
    case MTLPixelFormatRGBA16Float: return 8;
    case MTLPixelFormatRGBA32Float: return 16;
    case MTLPixelFormatDepth32Float: return 4;
    case MTLPixelFormatStencil8: return 1;
    // Counted as 8 bytes, not the 4 + 1 = 5 that depth and stencil need.
    case MTLPixelFormatDepth32Float_Stencil8: return 8;
    // Also catches MTLPixelFormatInvalid, and an enumerator added without its own case, so check
    // for zero before dividing by the result.
    default: return 0;
  }
}
