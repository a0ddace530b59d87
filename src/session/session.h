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
#include "engine/world_frame.h"
#include "gui/social.h"
#include "pass/chunk/gpu_buffers.h"
#include "player/player.h"
#include "remote/remote.h"
#include "store/store.h"
#include "timedemo/timedemo.h"
#include "voxel/voxel.h"

namespace vellmora {

class Audio;
class Engine;
struct Settings;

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

// A client's view of one world, of its own or a server's: the player and the
// camera that follows it, the world as drawn with its chunk meshes, and where
// the world is kept (its file, or the server). Each frame it updates, then
// describes what to draw as a plain WorldFrame.
class Session {
public:
    // Spawns the player on `built` and puts the world file's edits and player on
    // it; from then on every frame's edits are saved into `store`.
    static Result<Session> create(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                                  Keeping keeping);
    // A server's world, built from `link`'s copy; the player stands where the server says.
    static Result<Session> create_remote(const Engine& engine, BuiltWorld built,
                                         std::unique_ptr<RemoteLink> link);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    // Listener, clock, player (or the `scripted` camera pose), the server's
    // news, save, world update. Block sounds play on `audio`.
    void update(uint64_t seconds, uint32_t nanoseconds, Audio& audio, const CameraPose* scripted = nullptr);
    // What to draw of the world this frame at the surface's size; with `debug`,
    // what the overlay says. The meshes are the session's: valid until its next update.
    WorldFrame frame(uint32_t width, uint32_t height, bool debug);

    // The player, for the input routing.
    Player& player() { return player_; }
    const Player& player() const { return player_; }
    // The surface's new size, for the camera's aspect.
    void resize(uint32_t width, uint32_t height) { camera_.resize(width, height); }
    // Mouse-look and field of view from the settings.
    void apply_view_settings(const Settings& settings, float fovy);
    // On a server: the other players' tags at the surface's size.
    std::vector<NameTag> name_tags(uint32_t width, uint32_t height) const;

    // The world as drawn; its blocks change only through the authority.
    const VoxelWorld& world() const { return authority_->world(); }
    // A block was broken or placed in this session.
    bool edited() const { return events_->edited(); }
    uint64_t seed() const { return seed_; }
    // The changes the world file holds, or 0 without one.
    size_t stored_changes() const { return world_store_ ? world_store_->stored_changes() : 0; }
    // This frame's network work on a server, CPU time.
    double network_cpu_ms() const { return network_cpu_ms_; }

    // Playing on a server: the connection; null in a world of one's own.
    RemoteLink* remote() { return remote_.get(); }
    const RemoteLink* remote() const { return remote_.get(); }
    // On a server whose connection has ended: the world stays on screen, but is no longer played.
    bool disconnected() const { return remote_ && remote_->stage() == ClientStage::Closed; }

    // The last edits and the player written, the file closed; a new world left
    // unchanged is deleted. A failure to save is returned for the player to see.
    Status leave();

    // The world file, or empty.
    std::filesystem::path file() const;
    // The HUD's line while the world file cannot be written (empty while it can).
    std::string save_alert() const;

private:
    Session(const Engine& engine, BuiltWorld built, Rules rules, Tick age);
    static Result<Session> make(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                                Keeping keeping, Rules rules);

    const Atlas* atlas_;
    // The world's authority. In a world of one's own it is the world's only
    // judge; on a server it holds the world as drawn, predicts the player's
    // edits by the server's rules and takes in the server's answers.
    std::unique_ptr<WorldAuthority> authority_;
    std::unique_ptr<SessionEvents> events_;  // subscribed to the authority
    std::unique_ptr<EditPort> port_;         // where the player's intents go
    ActorId me_ = FIRST_PLAYER_ACTOR;        // the player, to the authority
    VertexArena vertex_buffers_;             // the world's chunk meshes on the GPU; outlives them
    WorldMeshes world_meshes_;               // the chunk meshes the world update uploads
    bool meshes_changed_ = false;            // by the updates since the last frame()
    Player player_;
    Camera camera_;
    uint64_t seed_;
    std::optional<WorldStore> world_store_;
    Keeping keeping_ = Keeping::Never;
    // Playing on a server: the connection. The server keeps the world; no file is written here.
    std::unique_ptr<RemoteLink> remote_;
    std::vector<Figure> figures_;  // the other players there, as drawn this frame
    double network_cpu_ms_ = 0;
    uint64_t tick_nanos_ = 0;  // frame time not yet counted as a whole tick
};

}  // namespace vellmora
