// The player's box sweep through the block world.
#pragma once

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora {

// Moves the box along `direction` for `distance`, stopping each axis where its
// leading face would enter a solid block (sliding along the others).
glm::vec3 sweep_box(const VoxelWorld& world, const Atlas& atlas, const BoundingBox& box, glm::vec3 direction,
                    float distance);

}  // namespace vellmora
