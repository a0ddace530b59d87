// The block sound: decoding to one channel, the bounded source pool, the linear
// distance fade and the stereo side, heard through OpenAL's WAV writer.
//
// OpenAL reads its configuration once per process, so every test that needs a
// different output (the WAV writer, a missing driver) re-launches this binary
// with only itself selected and a prepared environment; the child does the
// playing, the parent judges what it left behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <AL/alext.h>

#include "atlas/content_dir.h"
#include "audio/audio.h"

// The environment of this process, which run_self_as_child copies and filters for the child.
extern char** environ;

namespace vellmora {
namespace {

namespace fs = std::filesystem;
using testing::ContentDir;

constexpr int32_t RATE = 44100;
// At 44100 frames a second this makes 8820 frames.
constexpr float FIXTURE_SECONDS = 0.2f;

// --- Fixtures -------------------------------------------------------------------

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    // WAV numbers are little-endian, so the low byte goes first: 0x1234 becomes 34 12. Bits above
    // the sixteenth are dropped.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    // The low half goes first: 44100, or 0xAC44, becomes 44 AC 00 00.
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    // Copies exactly four characters and no terminator, which is why "fmt " carries a trailing
    // space.
    out.insert(out.end(), tag, tag + 4);
}

// A 440 Hz tone with 5 ms fades, as 16-bit PCM: `left` and `right` are the
// channels' amplitudes (0..1, negative flips the phase); mono uses `left`.
std::vector<uint8_t> tone_wav(int channels, float seconds, float left, float right) {
    const uint32_t frames = static_cast<uint32_t>(seconds * RATE);
    std::vector<uint8_t> out;
    // Two bytes a sample: a stereo tone of 0.2 s has 8820 * 2 * 2 = 35280 bytes of data.
    const uint32_t data_bytes = frames * static_cast<uint32_t>(channels) * 2;
    put_tag(out, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes for "WAVE", 24 for the format
    // chunk, 8 for the header of the data chunk, then the samples.
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // The length of the format chunk's body, followed by format 1, plain PCM.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, static_cast<uint32_t>(channels));
    put_u32(out, RATE);
    // Bytes per second, then bytes per frame: 176400 and 4 for stereo. They have to agree with the
    // channel count and the 16 bits written around them.
    put_u32(out, RATE * static_cast<uint32_t>(channels) * 2);
    put_u16(out, static_cast<uint32_t>(channels) * 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_bytes);
    const float fade = 0.005f * RATE;
    for (uint32_t i = 0; i < frames; ++i) {
        // Rises from 0 to 1 over the first 220.5 frames and falls back to 0 at the last one, so
        // the tone starts and ends without a click. The unsigned subtraction cannot wrap, since i
        // stays below frames.
        const float envelope = std::min({1.0f, i / fade, (frames - 1 - i) / fade});
        const float wave = std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * i / RATE) * envelope;
        const float amps[2] = {left, right};
        for (int c = 0; c < channels; ++c) {
            // An amplitude of 0.5 peaks near 16384. Going through int16_t keeps the two's
            // complement bits of negative samples when they are written as unsigned.
            put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(wave * amps[c] * 32767.0f))));
        }
    }
    return out;
}

// A file that cannot be opened gives an empty vector and no error, so callers notice a missing
// file by its lack of content.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes a tone with oggenc, the same tool the game's content comes from.
std::vector<uint8_t> tone_ogg(const ContentDir& dir, int channels, float seconds, float left, float right) {
    const fs::path wav = dir.root() / "tone.wav";
    const fs::path ogg = dir.root() / "tone.ogg";
    dir.write("tone.wav", tone_wav(channels, seconds, left, right));
    // The quotes keep a path with spaces together as one shell word.
    const std::string command = "oggenc -Q -q 6 -o '" + ogg.string() + "' '" + wav.string() + "'";
    // A function that returns a value cannot use ASSERT, so a failed run is recorded and the
    // function goes on to read whatever is there.
    EXPECT_EQ(std::system(command.c_str()), 0) << "oggenc (vorbis-tools) must be installed";
    return read_file(ogg);
}

// Opens the engine for a test. This machine has no sound card: unless the
// environment chose a driver, OpenAL's null output stands in (it still mixes, in
// real time, on its own thread).
Result<Audio> open_audio(const fs::path& root) {
    // The final 0 keeps a value that is already set. A child process relies on this: the driver
    // its parent chose must not be replaced by the null one.
    setenv("ALSOFT_DRIVERS", "null", 0);
    return Audio::create(root);
}

// A folder holding resources/assets/vellmora/sounds/block.ogg with a loud mono tone.
fs::path make_sound_root(const ContentDir& dir) {
    // The sound goes below "root", apart from the tone files, logs and recordings that the tests
    // put in the folder itself. Child processes find it again as dir / "root".
    dir.write(std::string("root/") + BLOCK_SOUND_PATH, tone_ogg(dir, 1, FIXTURE_SECONDS, 0.5f, 0.0f));
    return dir.root() / "root";
}

int peak(const std::vector<int16_t>& samples) {
    int p = 0;
    // Widened to int before abs, because -32768 has no positive counterpart in 16 bits. An empty
    // recording has a peak of 0.
    for (int16_t s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
}

// --- Child processes --------------------------------------------------------------

constexpr const char* CHILD_DIR_VAR = "VM_AUDIO_CHILD_DIR";

// Null in the parent. In a child it is the folder shared with the parent, and its presence is what
// sends a test down the child's branch.
const char* child_dir() {
    return std::getenv(CHILD_DIR_VAR);
}

// Suite and test name joined by a dot, the form --gtest_filter expects, so the child runs this one
// test.
std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs the current test again in a fresh process with `env` added to an
// environment cleared of OpenAL's own variables; its output goes to dir/child.log.
void run_self_as_child(const fs::path& dir, const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        // Settings of the parent's run stay behind: a leftover OpenAL variable would change the
        // output under test, and GoogleTest's own variables, such as those for sharding, could
        // keep the child from running its test.
        if (v.starts_with("ALSOFT_") || v.starts_with(CHILD_DIR_VAR) || v.starts_with("GTEST_")) continue;
        vars.emplace_back(v);
    }
    vars.push_back(std::string(CHILD_DIR_VAR) + "=" + dir.string());
    vars.insert(vars.end(), env.begin(), env.end());
    // The pointers lead into the strings of vars, so they are collected only once that vector is
    // complete; adding to it later could move the strings. The list ends with a null pointer, as
    // posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    // Linux's link to the running program, so the child is this same binary. Both strings are
    // non-const because argv takes char*.
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + current_test_name();
    char* argv[] = {exe.data(), filter.data(), nullptr};

    const std::string log = (dir / "child.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first and standard error is then made a copy of it. In
    // the reverse order, standard error would still go to the parent's output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    ASSERT_EQ(err, 0) << std::strerror(err);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto text = read_file(log);
    // A child ended by a signal counts as failed too, and its log is shown in the message. ASSERT
    // returns from this function only, so the calling test goes on to its own checks of the files.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed:\n"
                                                               << std::string(text.begin(), text.end());
}

// An OpenAL configuration that mixes 16-bit stereo into dir/out.wav, with nothing
// between the panner and the file that would change levels.
std::vector<std::string> wave_writer_env(const fs::path& dir) {
    // The stream closes as the function returns, so the configuration is complete on disk before a
    // child is started with it.
    const fs::path conf = dir / "alsoft.conf";
    std::ofstream out(conf);
    out << "drivers = wave\n"
           "channels = stereo\n"
           "sample-type = int16\n"
           "frequency = 44100\n"
           "hrtf = false\n"
           "output-limiter = false\n"
           "dither = false\n"
           "[wave]\n"
           "file = "
        << (dir / "out.wav").string() << "\n";
    // The driver is named in the environment as well, so that open_audio in the child finds the
    // variable set and leaves it alone.
    return {"ALSOFT_CONF=" + conf.string(), "ALSOFT_DRIVERS=wave"};
}

struct Stereo {
    std::vector<int16_t> left, right;
};

// The samples of a 16-bit stereo WAV file (plain or extensible header).
Stereo read_stereo_wav(const fs::path& path) {
    const std::vector<uint8_t> b = read_file(path);
    // Little-endian readers, the counterparts of put_u16 and put_u32.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    Stereo out;
    // The size is tested first, so the comparisons stay within the buffer. A file of another kind,
    // or a missing one, records a failure and gives empty channels.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        ADD_FAILURE() << path << " is not a WAV file";
        return out;
    }
    uint32_t channels = 0, bits = 0;
    // Walks the chunks, each with a four-character tag, a 32-bit size and a body. The first begins
    // at 12, after "RIFF", the file size and "WAVE".
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        // Cut to the file's end, in case the header announces more than was written.
        const size_t end = std::min(b.size(), body + size);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
            // Channel count and sample width sit at these offsets in the plain and in the
            // extensible header, so the format code itself is not needed.
            channels = u16(body + 2);
            bits = u16(body + 14);
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // Also fails when no format chunk came before the data, as both numbers are then still
            // 0.
            if (channels != 2 || bits != 16) {
                ADD_FAILURE() << path << ": " << channels << " channels of " << bits << " bits";
                return out;
            }
            // Four bytes make one frame, left sample first; an incomplete frame at the end is
            // dropped.
            for (size_t i = body; i + 4 <= end; i += 4) {
                out.left.push_back(static_cast<int16_t>(u16(i)));
                out.right.push_back(static_cast<int16_t>(u16(i + 2)));
            }
        }
        // Chunks start at even offsets, so a body of 5 bytes is followed by one byte of padding,
        // which its size does not count.
        at = body + size + (size & 1);
    }
    return out;
}

// Root of the summed squares: a level that does not depend on how much silence
// surrounds the burst.
double level(const std::vector<int16_t>& samples) {
    // A hundred samples of 1000 give 10000, however many zeros lie around them. The recordings can
    // therefore be compared although the burst does not start at a fixed place.
    double sum = 0.0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum);
}

// --- Decoding ------------------------------------------------------------------------

TEST(DecodeOggMono, FoldsEveryLayoutIntoOneChannelOfTheRightLength) {
    struct Case {
        const char* name;
        int channels;
        float left, right;
        float expected_peak;  // of the mono result, in full scale
    };
    // Two channels are folded into their average: 0.6 on the left alone gives (0.6 + 0) / 2 = 0.3,
    // and opposite phases give 0. A plain sum would show up as 1.0 in the second case.
    const Case cases[] = {
        {"mono", 1, 0.5f, 0.0f, 0.5f},
        {"stereo, same in both", 2, 0.5f, 0.5f, 0.5f},
        {"stereo, left only", 2, 0.6f, 0.0f, 0.3f},
        {"stereo, opposite phases cancel", 2, 0.5f, -0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentDir dir;
        const auto bytes = tone_ogg(dir, c.channels, FIXTURE_SECONDS, c.left, c.right);
        auto sound = decode_ogg_mono(bytes);
        ASSERT_TRUE(sound.ok()) << sound.error().message;
        EXPECT_EQ(sound->sample_rate, RATE);
        // The tolerance of 2 ms is about 88 samples. The peak below has a margin of its own, since
        // Vorbis is lossy and does not return the exact amplitudes.
        EXPECT_NEAR(static_cast<float>(sound->samples.size()) / RATE, FIXTURE_SECONDS, 0.002f);
        EXPECT_NEAR(peak(sound->samples) / 32767.0f, c.expected_peak, 0.05f);
    }
}

TEST(DecodeOggMono, RejectsWhatIsNotVorbis) {
    ContentDir dir;
    const std::vector<uint8_t> wav = tone_wav(1, 0.05f, 0.5f, 0.0f);
    std::vector<uint8_t> cut = tone_ogg(dir, 1, FIXTURE_SECONDS, 0.5f, 0.0f);
    cut.resize(40);  // inside the first page's header
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}}, {"a WAV file", wav}, {"a cut Ogg file", cut}, {"text", {'O', 'g', 'g', 'S', '!'}}};
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_ogg_mono(c.bytes).ok()) << c.name;
    }
}

TEST(Audio, TheGamesBlockSoundIsAShortMonoBuffer) {
    // Uses the content in the source tree, not a generated tone, so the check on the file comes
    // first to tell missing content from a failing engine.
    const fs::path root = VM_SOURCE_DIR;
    ASSERT_TRUE(fs::exists(root / BLOCK_SOUND_PATH)) << "content missing: " << BLOCK_SOUND_PATH;
    auto audio = open_audio(root);
    ASSERT_TRUE(audio.ok()) << audio.error().message;
    const SoundBufferInfo info = audio->block_sound_info();
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bits, 16);
    EXPECT_GE(info.seconds(), 0.1f);
    EXPECT_LE(info.seconds(), 0.3f);
}

TEST(Audio, HoldsTheFixtureAtItsOwnLengthAndRate) {
    ContentDir dir;
    auto audio = open_audio(make_sound_root(dir));
    ASSERT_TRUE(audio.ok()) << audio.error().message;
    const SoundBufferInfo info = audio->block_sound_info();
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frequency, RATE);
    EXPECT_NEAR(info.seconds(), FIXTURE_SECONDS, 0.002f);
}

TEST(Audio, MissingOrBrokenSoundIsAnError) {
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        bool present;
    };
    // The flag separates a file that is absent from one that exists with no bytes; both have the
    // same empty content here.
    const Case cases[] = {
        {"missing", {}, false},
        {"empty", {}, true},
        {"not Vorbis", {'n', 'o', 'i', 's', 'e'}, true},
    };
    for (const Case& c : cases) {
        ContentDir dir;
        // Written straight below the test folder, without the "root" level of make_sound_root, so
        // that folder itself is what the engine is opened on.
        if (c.present) dir.write(BLOCK_SOUND_PATH, c.content);
        auto audio = open_audio(dir.root());
        ASSERT_FALSE(audio.ok()) << c.name;
        EXPECT_NE(audio.error().message.find("block.ogg"), std::string::npos)
            << c.name << ": the message should name the file: " << audio.error().message;
    }
}

// --- The source pool ---------------------------------------------------------------

TEST(Audio, AThousandQuickPlaysKeepTheSourceCountBounded) {
    ContentDir dir;
    auto audio = open_audio(make_sound_root(dir));
    ASSERT_TRUE(audio.ok()) << audio.error().message;
    for (int i = 0; i < 1000; ++i) {
        audio->play_block_sound(glm::vec3(static_cast<float>(i % 7), 0.0f, 0.0f));
        // The limit is checked after every play, and the check after the loop then wants the pool
        // exactly full, so a pool that stayed smaller than the limit would fail as well.
        ASSERT_LE(audio->live_sources(), Audio::MAX_SOURCES) << "after play " << i;
    }
    EXPECT_EQ(audio->live_sources(), Audio::MAX_SOURCES);
}

TEST(Audio, FinishedSourcesAreReused) {
    ContentDir dir;
    auto audio = open_audio(make_sound_root(dir));
    ASSERT_TRUE(audio.ok()) << audio.error().message;
    for (int i = 0; i < 3; ++i) audio->play_block_sound(glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(audio->live_sources(), 3u) << "overlapping sounds each need a source";
    // The engine mixes in real time; 1 s is five lengths of the sound.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The count must stay at 3: sources that were not taken back would make it grow with these
    // plays.
    for (int i = 0; i < 3; ++i) audio->play_block_sound(glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(audio->live_sources(), 3u) << "finished sources should have been taken back";
}

TEST(Audio, MovedFromValueReleasesNothingTwice) {
    ContentDir dir;
    auto created = open_audio(make_sound_root(dir));
    ASSERT_TRUE(created.ok()) << created.error().message;
    Audio first = std::move(created.value());
    first.play_block_sound(glm::vec3(0.0f));
    // The source that is playing goes along with the move, so the old value counts 0 and the new
    // one 1. Both are destroyed at the end of the test, where a release done twice would happen.
    Audio second = std::move(first);
    EXPECT_EQ(first.live_sources(), 0u);
    EXPECT_EQ(second.live_sources(), 1u);
    // The value moved to must still be able to play and to describe its buffer.
    second.play_block_sound(glm::vec3(0.0f));
    EXPECT_EQ(second.block_sound_info().channels, 1);
}

// --- What reaches the output -----------------------------------------------------------

struct Recording {
    const char* name;
    // Positions are in blocks, while look is a direction and not a point.
    glm::vec3 listener;
    glm::vec3 look;
    glm::vec3 source;
};

// The row numbers matter, as the test picks its recordings by index. Distances are the source
// minus the listener: z 11 against -5 is 16 blocks. The last rows fix the sides: facing +z the
// right is +x, and facing +x it is -z. These axes are left-handed, whereas OpenAL's own are
// right-handed.
const Recording RECORDINGS[] = {
    {"at the ear", {3, 70, -5}, {0, 0, 1}, {3, 70, -5}},
    {"8 ahead", {3, 70, -5}, {0, 0, 1}, {3, 70, 3}},
    {"16 ahead", {3, 70, -5}, {0, 0, 1}, {3, 70, 11}},
    {"40 ahead", {3, 70, -5}, {0, 0, 1}, {3, 70, 35}},
    {"right, facing +z", {10, 5, 10}, {0, 0, 1}, {14, 5, 10}},
    {"right, facing +x", {10, 5, 10}, {1, 0, 0}, {10, 5, 6}},
    {"left, facing +x", {10, 5, 10}, {1, 0, 0}, {10, 5, 14}},
};

// Parent and child both build the name here, so they agree on which file belongs to which row.
fs::path recording_file(const fs::path& dir, size_t i) {
    return dir / ("recording-" + std::to_string(i) + ".wav");
}

// Child: one device session per recording, each written to its own file.
void record_all(const fs::path& dir) {
    for (size_t i = 0; i < std::size(RECORDINGS); ++i) {
        const Recording& r = RECORDINGS[i];
        {
            // A new device for every row, because the configuration gives the WAV writer one fixed
            // file name.
            auto audio = open_audio(dir / "root");
            ASSERT_TRUE(audio.ok()) << audio.error().message;
            audio->update_listener(r.listener, r.look);
            audio->play_block_sound(r.source);
            // Three lengths of the sound. Mixing runs in real time, so closing earlier could cut
            // the burst off.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }  // closing the device finishes the file
        // Has to wait for the block above to end, and to happen before the next device opens
        // out.wav again.
        fs::rename(dir / "out.wav", recording_file(dir, i));
    }
}

TEST(AudioOutput, GainFadesLinearlyToSilenceAt16AndSidesFollowTheListener) {
    // The child must return here; going further, it would start a child of its own, and so on.
    if (const char* dir = child_dir()) {
        record_all(dir);
        return;
    }
    ContentDir dir;
    make_sound_root(dir);
    run_self_as_child(dir.root(), wave_writer_env(dir.root()));

    std::vector<Stereo> rec;
    for (size_t i = 0; i < std::size(RECORDINGS); ++i)
        rec.push_back(read_stereo_wav(recording_file(dir.root(), i)));
    // Joins both channels into one level, so that the fade is measured from the whole output and
    // not from one side.
    auto both = [](const Stereo& s) { return std::hypot(level(s.left), level(s.right)); };

    // The sound at the ear is the reference for full gain. Eight blocks away the fade gives 1 - 8
    // / 16 = 0.5 of it.
    const double full = both(rec[0]);
    ASSERT_GT(peak(rec[0].left), 2000) << "the burst at the ear should be loud";
    EXPECT_NEAR(both(rec[1]) / full, 0.5, 0.05) << "8 blocks away is half gain";
    // The two peaks together may reach 2, which leaves one step of rounding on each channel.
    EXPECT_LE(peak(rec[2].left) + peak(rec[2].right), 2) << "16 blocks away is silent";
    EXPECT_LE(peak(rec[3].left) + peak(rec[3].right), 2) << "beyond 16 blocks is silent";
    // Straight ahead the channels match; to the side one dominates.
    EXPECT_NEAR(level(rec[1].left) / level(rec[1].right), 1.0, 0.05);
    struct Side {
        size_t recording;
        bool right;
    };
    // Rows 4 and 5 are both on the right, but in different world directions, so they pass only if
    // the side is worked out from where the listener looks.
    for (const Side s : {Side{4, true}, Side{5, true}, Side{6, false}}) {
        const Stereo& r = rec[s.recording];
        const double louder = s.right ? level(r.right) : level(r.left);
        const double quieter = s.right ? level(r.left) : level(r.right);
        // The nearer side must have more than twice the level of the other, a clear margin over
        // the 5 percent allowed straight ahead.
        EXPECT_GT(louder, 2.0 * quieter) << RECORDINGS[s.recording].name;
    }
}

TEST(AudioOutput, HrtfStaysOffWhereTheConfigurationAsksForIt) {
    if (const char* dir = child_dir()) {
        std::ofstream result(fs::path(dir) / "result.txt");
        // A context without attributes shows what the configuration alone does.
        ALCdevice* device = alcOpenDevice(nullptr);
        ASSERT_NE(device, nullptr);
        ALCcontext* plain = alcCreateContext(device, nullptr);
        ASSERT_NE(plain, nullptr);
        // Starts at a value that is neither on nor off, so a query that writes nothing cannot pass
        // for an answer.
        ALCint configured = -1;
        alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &configured);
        // The plain context and its device are gone before the game's engine opens its own.
        alcDestroyContext(plain);
        alcCloseDevice(device);

        auto audio = open_audio(fs::path(dir) / "root");
        ASSERT_TRUE(audio.ok()) << audio.error().message;
        result << "configured " << configured << "\ngame " << audio->hrtf_enabled() << "\n";
        return;
    }
    // Headphones let OpenAL Soft choose HRTF unless the application says no.
    // ("hrtf = true" is the user's own override, which no application can undo.)
    ContentDir dir;
    make_sound_root(dir);
    const fs::path conf = dir.root() / "alsoft.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child reads it.
    std::ofstream(conf) << "drivers = null\n"
                           "channels = stereo\n"
                           "frequency = 44100\n"
                           "stereo-mode = headphones\n";
    run_self_as_child(dir.root(), {"ALSOFT_CONF=" + conf.string()});
    const auto bytes = read_file(dir.root() / "result.txt");
    const std::string result(bytes.begin(), bytes.end());
    // The control for the check that follows: if the configuration did not turn HRTF on by itself,
    // finding it off in the game would prove nothing.
    EXPECT_NE(result.find("configured 1\n"), std::string::npos)
        << "the configuration file should turn HRTF on for a plain context:\n"
        << result;
    EXPECT_NE(result.find("game 0\n"), std::string::npos) << "the game's context uses HRTF:\n" << result;
}

TEST(AudioOutput, NoOutputDeviceIsAnErrorThatNamesTheNullDriver) {
    if (const char* dir = child_dir()) {
        auto audio = open_audio(fs::path(dir) / "root");
        // If the engine opens after all, "created" is written, which does not contain the text the
        // parent looks for, so the test fails.
        std::ofstream(fs::path(dir) / "result.txt") << (audio.ok() ? "created" : audio.error().message);
        return;
    }
    ContentDir dir;
    make_sound_root(dir);
    // Being set already, this driver name is kept by open_audio, and OpenAL is left without any
    // driver to open.
    run_self_as_child(dir.root(), {"ALSOFT_DRIVERS=no-such-driver"});
    const auto bytes = read_file(dir.root() / "result.txt");
    const std::string message(bytes.begin(), bytes.end());
    // The message has to spell out the setting that selects the null output, so that a reader on a
    // machine without sound knows what to set.
    EXPECT_NE(message.find("ALSOFT_DRIVERS=null"), std::string::npos) << message;
}

}  // namespace
}  // namespace vellmora
