#pragma once
// The light that a volume's fire emits as a bounded list of point light
// samples of equal weight: the emission grid is coarsened one axis at a time
// until few enough cells are bright, every bright cell becomes a sample, and
// beyond the allowed count only the brightest remain, carrying the light of
// the others.
#include <cstddef>
#include <memory>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

class ShadedVolume;

struct LightSample {
  Vec3f radiance;
  Vec3d position;
};

using LightSampleList = std::vector<LightSample>;

// Cells whose largest absolute component is at least the threshold.
int count_light_samples(const FieldT<Vec3f>& grid, float threshold);
// Fills the list (old samples discarded) and the weight of each sample, 1 /
// their count, or 0 when the list ends empty. The volume's frame_set must be
// set.
void sample_volume_radiance(LightSampleList& samples, double& weight, const std::shared_ptr<ShadedVolume>& volume,
                            int max_samples);
// Orders samples by decreasing squared radiance norm.
void sort_light_samples(LightSample* first, LightSample* last);

}  // namespace vlx
