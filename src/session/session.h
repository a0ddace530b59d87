// One world being played: the world with its chunk meshes, the player and the
// camera that follows it, and the world file it is kept in. A session begins
// when a world is entered and ends when it is left; the engine (window, GPU,
// passes, HUD, sound, content, settings) outlives every session.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atlas/atlas.h"
#include "authority/authority.h"
#include "camera/camera.h"
#include "chunk/update.h"
#include "common/result.h"
#include "pass/chunk/gpu_buffers.h"
#include "player/player.h"
#include "remote/remote.h"
#include "store/store.h"
#include "timedemo/timedemo.h"
#include "voxel/voxel.h"

namespace vellmora {

class Audio;
struct Engine;

// World size in chunks (WORLD_WIDTH ... in voxel.h, shared with the server).
inline constexpr WorldSize WORLD_SIZE{WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH};
// Camera lens: near and far planes.
inline constexpr float CAMERA_ZNEAR = 0.1f;
inline constexpr float CAMERA_ZFAR = 100.0f;

// A world's terrain made from its seed, with the chunks' vertex lists built
// ahead of the first update: the part of entering a world that needs no GPU.
struct BuiltWorld {
    VoxelWorld world;
    WorldMeshes meshes;
    uint64_t seed;
    double generation_ms = 0, meshing_ms = 0;
};

// Generates and meshes a world on a pool of one worker per core (see
// chunk/world_build.h), so that the caller can set up the GPU meanwhile. `atlas` must not move or change
// until wait().
class WorldBuild {
public:
    WorldBuild(const Atlas& atlas, uint64_t seed);
    // Only meshes `world`, a server's world that arrived whole.
    WorldBuild(const Atlas& atlas, VoxelWorld world, uint64_t seed);
    WorldBuild(WorldBuild&&) noexcept;
    WorldBuild& operator=(WorldBuild&&) noexcept;
    ~WorldBuild();  // waits for the thread

    // Blocks until the world is ready; call once.
    Result<BuiltWorld> wait();
    // True once wait() would not block.
    bool ready() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// How a session's world is kept.
enum class Keeping {
    Never,        // nothing is written (the timedemo, or worlds cannot be saved)
    Always,       // a world that was already kept, or one named on the command line
    OnceChanged,  // a new world: its file is deleted when it is left unchanged
};

// What a session does with each change of its world: the cells are marked
// for re-lighting and re-meshing, the block sound plays (not for the system's
// own corrections), and a player's change makes the world worth keeping.
class SessionEvents final : public WorldListener {
public:
    explicit SessionEvents(VoxelWorld& world) : world_(&world) {}
    void cell_changed(const CellChange& change) override;
    // The sound of this frame's changes; set before each update.
    void set_sound(SoundSink* sound) { sound_ = sound; }
    bool edited() const { return edited_; }
    // The changes since the last call, for the world file.
    std::vector<CellChange> take_changes() { return std::exchange(changes_, {}); }

private:
    VoxelWorld* world_;
    SoundSink* sound_ = nullptr;
    bool edited_ = false;
    std::vector<CellChange> changes_;
};

struct Session {
    // The world's authority. In a world of one's own it is the world's only
    // judge; on a server it holds the world as drawn, predicts the player's
    // edits by the server's rules and takes in the server's answers.
    std::unique_ptr<WorldAuthority> authority;
    std::unique_ptr<SessionEvents> events;  // subscribed to the authority
    std::unique_ptr<EditPort> port;         // where the player's intents go
    ActorId me = FIRST_PLAYER_ACTOR;         // the player, to the authority
    VertexArena vertex_buffers;  // the world's chunk meshes on the GPU; outlives them
    WorldMeshes world_meshes;    // the chunk meshes the world update uploads
    Player player;
    Camera camera;
    uint64_t seed;
    std::optional<WorldStore> world_store;
    Keeping keeping = Keeping::Never;
    // Playing on a server: the connection. The server keeps the world; no file is written here.
    std::unique_ptr<RemoteLink> remote;
    std::vector<Figure> figures;  // the other players there, as drawn this frame
    double network_cpu_ms = 0;    // this frame's network work on a server, CPU time
    uint64_t tick_nanos = 0;      // frame time not yet counted as a whole tick

    // The world as drawn; its blocks change only through the authority.
    const VoxelWorld& world() const { return authority->world(); }
    // A block was broken or placed in this session.
    bool edited() const { return events->edited(); }

    // Spawns the player on `built` and puts the world file's edits and player on
    // it; from then on every frame's edits are saved into `store`.
    static Result<Session> create(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                                  Keeping keeping);
    // A server's world, built from `link`'s copy; the player stands where the server says.
    static Result<Session> create_remote(const Engine& engine, BuiltWorld built,
                                         std::unique_ptr<RemoteLink> link);

    // On a server whose connection has ended: the world stays on screen, but is no longer played.
    bool disconnected() const { return remote && remote->stage() == ClientStage::Closed; }

    // Listener, player, save, globals, outline, world update, locals. With
    // `scripted` the camera takes that pose instead of following the player.
    void update(Engine& engine, uint64_t seconds, uint32_t nanoseconds, const CameraPose* scripted = nullptr);

    // The last edits and the player written, the file closed; a new world left
    // unchanged is deleted. A failure to save is returned for the player to see.
    Status leave(const Atlas& atlas);

    // The world file, or empty.
    std::filesystem::path file() const;
    // The HUD's line while the world file cannot be written (empty while it can).
    std::string save_alert() const;
};

}  // namespace vellmora
