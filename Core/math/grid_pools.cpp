// The pools of the two grid types (Core/util/field_pool.h): what a pool needs
// of a complete grid, and the pools' operations made for both.
#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/util/field_pool.h"

namespace vlx {

size_t pooled_bytes(const FieldT<float>& f) { return f.capacity() * sizeof(float); }
size_t pooled_bytes(const CUDAField& f) { return f.bytes(); }

void on_pool_return(FieldT<float>&) {}
void on_pool_return(CUDAField& f) { f.free_array(); }

template class FieldPool<FieldT<float>>;
template class FieldPool<CUDAField>;

}  // namespace vlx
