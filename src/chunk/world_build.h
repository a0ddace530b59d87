// A new world generated and meshed on every core: the terrain passes per chunk
// column and the chunk meshes as jobs, each chunk meshed as soon as it and its
// face neighbours are generated.
#pragma once

#include "atlas/atlas.h"
#include "chunk/update.h"
#include "common/jobs.h"
#include "common/result.h"
#include "generator/noise.h"
#include "voxel/voxel.h"

namespace vellmora {

// Wall time from the start until the last chunk column was generated, and from
// then until the last chunk was meshed.
struct BuildTimes {
    double generation_ms = 0, meshing_ms = 0;
};

// What generate_terrain and then mesh_ahead leave, to the byte, whatever the
// number of workers: the world generated from `seeds`, every chunk's vertex
// list and face links built and listed in `meshes.ready` for the next update.
// `world` must be as made (all air, every chunk dirty) and `meshes` made for it
// with nothing meshed yet; either mismatch is fatal. An error when the Atlas
// lacks a terrain block.
Status build_world(VoxelWorld& world, WorldMeshes& meshes, const Atlas& atlas, SeedSource& seeds,
                   JobPool& pool, BuildTimes* times = nullptr);

}  // namespace vellmora
