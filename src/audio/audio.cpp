#include "audio/audio.h"

#include <algorithm>

#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "common/paths.h"
#include "resources/resources.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace vellmora {

namespace {

// OpenAL is right-handed, our world left-handed (view +z is forward and screen
// right is up x look). Mirroring z keeps a sound on the side it is seen on.
glm::vec3 to_al(glm::vec3 v) {
    return {v.x, v.y, -v.z};
}

}  // namespace

// --- Decoding -----------------------------------------------------------------

Result<MonoSound> decode_ogg_mono(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return make_error("sound file too large");
    int channels = 0;
    int rate = 0;
    short* raw = nullptr;
    const int frames =
        stb_vorbis_decode_memory(bytes.data(), static_cast<int>(bytes.size()), &channels, &rate, &raw);
    std::unique_ptr<short, decltype(&std::free)> owned(raw, &std::free);
    if (frames < 0 || raw == nullptr) return make_error("not a decodable Ogg Vorbis stream");
    if (frames == 0 || channels <= 0 || rate <= 0) return make_error("Ogg Vorbis stream holds no samples");

    MonoSound sound;
    sound.sample_rate = rate;
    sound.samples.resize(static_cast<size_t>(frames));
    for (size_t i = 0; i < sound.samples.size(); ++i) {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += raw[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        sound.samples[i] = static_cast<int16_t>(sum / channels);
    }
    return sound;
}

// --- Engine -------------------------------------------------------------------

// The OpenAL objects behind an Audio: the device, its context, the block sound's
// buffer and the source pool. Releases them all when destroyed.
struct Audio::Engine {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint buffer = 0;
    std::deque<ALuint> playing;  // oldest start first
    std::vector<ALuint> idle;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    void make_current() const;
    // Moves sources that have played through from playing to idle.
    void reclaim_stopped();
    // An idle source, a new one under the cap, or the oldest playing one; 0 if none.
    ALuint acquire_source();
};

Audio::Engine::~Engine() {
    if (context != nullptr) {
        make_current();
        for (ALuint s : playing) alSourceStop(s);
        for (ALuint s : playing) alDeleteSources(1, &s);
        for (ALuint s : idle) alDeleteSources(1, &s);
        if (buffer != 0) alDeleteBuffers(1, &buffer);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device != nullptr) alcCloseDevice(device);
}

// AL calls act on the process's current context; making ours current first keeps
// two Audio values (as in tests) from talking to each other's engine.
void Audio::Engine::make_current() const {
    if (alcGetCurrentContext() != context) alcMakeContextCurrent(context);
}

void Audio::Engine::reclaim_stopped() {
    for (auto it = playing.begin(); it != playing.end();) {
        ALint state = AL_STOPPED;
        alGetSourcei(*it, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            idle.push_back(*it);
            it = playing.erase(it);
        } else {
            ++it;
        }
    }
}

ALuint Audio::Engine::acquire_source() {
    if (!idle.empty()) {
        const ALuint s = idle.back();
        idle.pop_back();
        return s;
    }
    if (playing.size() + idle.size() < MAX_SOURCES) {
        alGetError();
        ALuint s = 0;
        alGenSources(1, &s);
        if (alGetError() == AL_NO_ERROR) return s;
    }
    // A bounded pool: with every source busy, the oldest sound makes way for the
    // new one (it is the nearest to its end anyway).
    if (playing.empty()) return 0;
    const ALuint s = playing.front();
    playing.pop_front();
    alSourceStop(s);
    return s;
}

Result<Audio> Audio::create(const std::filesystem::path& root) {
    // Read and decode first: a broken file then never touches the device.
    const std::filesystem::path path = root / BLOCK_SOUND_PATH;
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    auto sound = decode_ogg_mono(bytes.value());
    if (!sound) return make_error(path_to_utf8(path) + ": " + sound.error().message);

    auto engine = std::make_unique<Engine>();
    engine->device = alcOpenDevice(nullptr);
    if (engine->device == nullptr) {
        return make_error(
            "cannot open the default sound output device "
            "(on a machine without sound, run with ALSOFT_DRIVERS=null)");
    }
    // Plain stereo panning: HRTF stays off even where OpenAL's configuration turns it on.
    std::vector<ALCint> attributes;
    if (alcIsExtensionPresent(engine->device, "ALC_SOFT_HRTF") == ALC_TRUE) {
        attributes = {ALC_HRTF_SOFT, ALC_FALSE};
    }
    attributes.push_back(0);
    engine->context = alcCreateContext(engine->device, attributes.data());
    if (engine->context == nullptr) return make_error("cannot create a sound context");
    engine->make_current();
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);

    alGetError();
    alGenBuffers(1, &engine->buffer);
    const auto& samples = sound->samples;
    alBufferData(engine->buffer, AL_FORMAT_MONO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(int16_t)), sound->sample_rate);
    if (const ALenum err = alGetError(); err != AL_NO_ERROR) {
        return make_error("cannot create the block sound buffer (OpenAL error " + std::to_string(err) + ")");
    }
    return Audio(std::move(engine));
}

Audio::Audio(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Audio::Audio(Audio&& other) noexcept = default;
Audio& Audio::operator=(Audio&& other) noexcept = default;
Audio::~Audio() = default;

// A moved-from Audio holds no engine: it plays nothing and reports nothing.
void Audio::update_listener(glm::vec3 position, glm::vec3 look) {
    if (!engine_) return;
    engine_->make_current();
    const glm::vec3 p = to_al(position);
    const glm::vec3 at = to_al(look);
    const glm::vec3 up = to_al(glm::vec3(0.0f, 1.0f, 0.0f));
    const ALfloat orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
    alListener3f(AL_POSITION, p.x, p.y, p.z);
    alListenerfv(AL_ORIENTATION, orientation);
}

void Audio::set_volume(float gain) {
    if (!engine_) return;
    engine_->make_current();
    alListenerf(AL_GAIN, std::clamp(gain, 0.0f, 1.0f));
}

void Audio::play_block_sound(glm::vec3 position) {
    if (!engine_) return;
    Engine& e = *engine_;
    e.make_current();
    e.reclaim_stopped();
    const ALuint s = e.acquire_source();
    if (s == 0) return;  // the engine refused any source: this sound is skipped
    const glm::vec3 p = to_al(position);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(e.buffer));
    alSourcef(s, AL_REFERENCE_DISTANCE, 0.0f);
    alSourcef(s, AL_MAX_DISTANCE, BLOCK_SOUND_MAX_DISTANCE);
    alSourcef(s, AL_ROLLOFF_FACTOR, 1.0f);
    alSource3f(s, AL_POSITION, p.x, p.y, p.z);
    alSourcePlay(s);
    e.playing.push_back(s);
}

size_t Audio::live_sources() const {
    return engine_ ? engine_->playing.size() + engine_->idle.size() : 0;
}

bool Audio::hrtf_enabled() const {
    if (!engine_ || alcIsExtensionPresent(engine_->device, "ALC_SOFT_HRTF") != ALC_TRUE) return false;
    ALCint enabled = ALC_FALSE;
    alcGetIntegerv(engine_->device, ALC_HRTF_SOFT, 1, &enabled);
    return enabled == ALC_TRUE;
}

SoundBufferInfo Audio::block_sound_info() const {
    SoundBufferInfo info;
    if (!engine_) return info;
    engine_->make_current();
    alGetBufferi(engine_->buffer, AL_CHANNELS, &info.channels);
    alGetBufferi(engine_->buffer, AL_BITS, &info.bits);
    alGetBufferi(engine_->buffer, AL_FREQUENCY, &info.frequency);
    alGetBufferi(engine_->buffer, AL_SIZE, &info.bytes);
    return info;
}

}  // namespace vellmora
