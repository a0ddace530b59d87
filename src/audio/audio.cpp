#include "audio/audio.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <AL/alext.h>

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

Result<Audio> Audio::create(const std::filesystem::path& root) {
    // Read and decode first: a broken file then never touches the device.
    const std::filesystem::path path = root / BLOCK_SOUND_PATH;
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    auto sound = decode_ogg_mono(bytes.value());
    if (!sound) return make_error(path.string() + ": " + sound.error().message);

    Audio audio;
    audio.device_ = alcOpenDevice(nullptr);
    if (audio.device_ == nullptr) {
        return make_error(
            "cannot open the default sound output device "
            "(on a machine without sound, run with ALSOFT_DRIVERS=null)");
    }
    // Plain stereo panning: HRTF stays off even where OpenAL's configuration turns it on.
    std::vector<ALCint> attributes;
    if (alcIsExtensionPresent(audio.device_, "ALC_SOFT_HRTF") == ALC_TRUE) {
        attributes = {ALC_HRTF_SOFT, ALC_FALSE};
    }
    attributes.push_back(0);
    audio.context_ = alcCreateContext(audio.device_, attributes.data());
    if (audio.context_ == nullptr) return make_error("cannot create a sound context");
    audio.make_current();
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);

    alGetError();
    alGenBuffers(1, &audio.buffer_);
    const auto& samples = sound->samples;
    alBufferData(audio.buffer_, AL_FORMAT_MONO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(int16_t)), sound->sample_rate);
    if (const ALenum err = alGetError(); err != AL_NO_ERROR) {
        return make_error("cannot create the block sound buffer (OpenAL error " + std::to_string(err) + ")");
    }
    return audio;
}

Audio::Audio(Audio&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      buffer_(std::exchange(other.buffer_, 0)),
      playing_(std::move(other.playing_)),
      idle_(std::move(other.idle_)) {
    other.playing_.clear();
    other.idle_.clear();
}

Audio& Audio::operator=(Audio&& other) noexcept {
    if (this != &other) {
        release();
        device_ = std::exchange(other.device_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        buffer_ = std::exchange(other.buffer_, 0);
        playing_ = std::move(other.playing_);
        idle_ = std::move(other.idle_);
        other.playing_.clear();
        other.idle_.clear();
    }
    return *this;
}

Audio::~Audio() {
    release();
}

void Audio::release() {
    if (context_ != nullptr) {
        make_current();
        for (ALuint s : playing_) alSourceStop(s);
        for (ALuint s : playing_) alDeleteSources(1, &s);
        for (ALuint s : idle_) alDeleteSources(1, &s);
        if (buffer_ != 0) alDeleteBuffers(1, &buffer_);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
    }
    if (device_ != nullptr) alcCloseDevice(device_);
    device_ = nullptr;
    context_ = nullptr;
    buffer_ = 0;
    playing_.clear();
    idle_.clear();
}

// AL calls act on the process's current context; making ours current first keeps
// two Audio values (as in tests) from talking to each other's engine.
void Audio::make_current() const {
    if (alcGetCurrentContext() != context_) alcMakeContextCurrent(context_);
}

void Audio::update_listener(glm::vec3 position, glm::vec3 look) {
    make_current();
    const glm::vec3 p = to_al(position);
    const glm::vec3 at = to_al(look);
    const glm::vec3 up = to_al(glm::vec3(0.0f, 1.0f, 0.0f));
    const ALfloat orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
    alListener3f(AL_POSITION, p.x, p.y, p.z);
    alListenerfv(AL_ORIENTATION, orientation);
}

void Audio::reclaim_stopped() {
    for (auto it = playing_.begin(); it != playing_.end();) {
        ALint state = AL_STOPPED;
        alGetSourcei(*it, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            idle_.push_back(*it);
            it = playing_.erase(it);
        } else {
            ++it;
        }
    }
}

ALuint Audio::acquire_source() {
    if (!idle_.empty()) {
        const ALuint s = idle_.back();
        idle_.pop_back();
        return s;
    }
    if (live_sources() < MAX_SOURCES) {
        alGetError();
        ALuint s = 0;
        alGenSources(1, &s);
        if (alGetError() == AL_NO_ERROR) return s;
    }
    // A bounded pool: with every source busy, the oldest sound makes way for the
    // new one (it is the nearest to its end anyway).
    if (playing_.empty()) return 0;
    const ALuint s = playing_.front();
    playing_.pop_front();
    alSourceStop(s);
    return s;
}

void Audio::play_block_sound(glm::vec3 position) {
    make_current();
    reclaim_stopped();
    const ALuint s = acquire_source();
    if (s == 0) return;  // the engine refused any source: this sound is skipped
    const glm::vec3 p = to_al(position);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer_));
    alSourcef(s, AL_REFERENCE_DISTANCE, 0.0f);
    alSourcef(s, AL_MAX_DISTANCE, BLOCK_SOUND_MAX_DISTANCE);
    alSourcef(s, AL_ROLLOFF_FACTOR, 1.0f);
    alSource3f(s, AL_POSITION, p.x, p.y, p.z);
    alSourcePlay(s);
    playing_.push_back(s);
}

bool Audio::hrtf_enabled() const {
    if (alcIsExtensionPresent(device_, "ALC_SOFT_HRTF") != ALC_TRUE) return false;
    ALCint enabled = ALC_FALSE;
    alcGetIntegerv(device_, ALC_HRTF_SOFT, 1, &enabled);
    return enabled == ALC_TRUE;
}

SoundBufferInfo Audio::block_sound_info() const {
    make_current();
    SoundBufferInfo info;
    alGetBufferi(buffer_, AL_CHANNELS, &info.channels);
    alGetBufferi(buffer_, AL_BITS, &info.bits);
    alGetBufferi(buffer_, AL_FREQUENCY, &info.frequency);
    alGetBufferi(buffer_, AL_SIZE, &info.bytes);
    return info;
}

}  // namespace vellmora
