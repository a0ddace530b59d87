// What one frame shows of a world, as plain values: the session makes it, the
// engine draws it, and neither needs the other's insides to do so.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "chunk/update.h"
#include "debug/debug_view.h"
#include "pass/figure/figure_pass.h"
#include "pass/line/lines.h"

namespace vellmora {

struct WorldFrame {
    Globals globals;                    // the camera's, for every pass
    std::span<const ChunkMesh> meshes;  // the chunk meshes, as the world update left them
    bool meshes_changed = false;        // the list changed: each mesh's position is written again
    bool view_starts_open = true;       // no opaque cell lies where the view begins
    std::vector<Line> outline;          // the targeted block's box, or nothing
    // On a server: the other players' figures (drawn even when there are none).
    std::optional<std::vector<FigurePose>> figures;
    int32_t selected_block = -1;
    // While the debug overlay is shown: what it says of the player and the world;
    // the counts of what was drawn are the engine's to fill in.
    std::optional<DebugInfo> debug;
    std::vector<std::string> link_lines;  // on a server, under the overlay's lines
    std::string alert;                    // the HUD's red line; empty when none
};

}  // namespace vellmora
