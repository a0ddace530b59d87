// Audio: the block sound, played at world positions and heard from the player's
// eye. Sits on OpenAL; the engine mixes on its own thread, and its API calls are
// thread-safe, so nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "common/result.h"
#include "targeting/targeting.h"

namespace vellmora {

// Where the block sound lives, below the folder that holds "resources".
inline constexpr const char* BLOCK_SOUND_PATH = "resources/assets/vellmora/sounds/block.ogg";

// Beyond this many blocks a block sound is silent (gain = clamp(1 - d / 16, 0, 1)).
inline constexpr float BLOCK_SOUND_MAX_DISTANCE = 16.0f;

// A whole decoded sound, one channel of signed 16-bit samples.
struct MonoSound {
    std::vector<int16_t> samples;
    int32_t sample_rate = 0;
};

// Decodes a complete Ogg Vorbis file and averages its channels into one (a
// positioned source needs a mono buffer). An error when it does not decode or
// holds no samples.
Result<MonoSound> decode_ogg_mono(std::span<const uint8_t> bytes);

// What the engine holds for the block sound, read back from its buffer.
struct SoundBufferInfo {
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t frequency = 0;
    int32_t bytes = 0;
    float seconds() const {
        return frequency > 0 && channels > 0 && bits > 0
                   ? static_cast<float>(bytes) / static_cast<float>(channels * (bits / 8) * frequency)
                   : 0.0f;
    }
};

class Audio : public SoundSink {
public:
    // At most this many sources exist at once; see play_block_sound.
    static constexpr size_t MAX_SOURCES = 32;

    // Opens the default output device with a context using the linear clamped
    // distance model, and decodes root/BLOCK_SOUND_PATH into one buffer. An
    // error when there is no output device, or the sound is missing or broken.
    static Result<Audio> create(const std::filesystem::path& root);

    Audio(Audio&& other) noexcept;
    Audio& operator=(Audio&& other) noexcept;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    ~Audio() override;

    // Puts the listener at the eye, facing `look`, with up (0, 1, 0).
    void update_listener(glm::vec3 position, glm::vec3 look);
    // The gain of everything heard, 0 (silent) to 1 (as recorded).
    void set_volume(float gain);

    // Starts the block sound at a world position (the centre of the edited
    // block). Finished sources are reused, so the count stays bounded.
    void play_block_sound(glm::vec3 position) override;

    // Number of sources currently allocated in the engine (playing or idle).
    size_t live_sources() const;

    // The block sound's buffer as the engine stores it.
    SoundBufferInfo block_sound_info() const;

    // Whether the engine renders through HRTF (it is asked not to).
    bool hrtf_enabled() const;

private:
    struct Engine;  // the OpenAL objects, in audio.cpp
    explicit Audio(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> engine_;
};

}  // namespace vellmora
