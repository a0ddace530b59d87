// Turns arbitrary bytes into the rows of a world file's tables (values of every
// SQLite type, in range and far out of it), now and then with the file's
// marker, format or schema changed too, and runs the reader, the store's
// opening and restore, and the journal's reader on it. None may crash, hang,
// leak or read out of bounds, and what a reader accepts must keep its promises.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>

#include "store/store.h"
#include "store/world_file.h"

namespace {

namespace fs = std::filesystem;
using namespace vellmora;

constexpr WorldSize SIZE{2, 1, 2};

// Memory-backed when the system has such a folder: thousands of files a second.
fs::path scratch_root() {
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

struct Scratch {
    fs::path folder = scratch_root() / ("vellmora-fuzz-world-" + std::to_string(getpid()));
    fs::path path = folder / "world.vmw";
    std::string empty_world;  // the bytes of a fresh world file, the start of every input

    Scratch() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        store::StoredWorld fresh;
        fresh.seed = 7;
        fresh.size = SIZE;
        if (!store::write_world_file(path, fresh)) std::abort();
        std::ifstream in(path, std::ios::binary);
        empty_world.assign(std::istreambuf_iterator<char>(in), {});
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void reset() const {
        store::remove_side_files(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << empty_world;
    }
};

const Scratch& scratch() {
    static const Scratch s;
    return s;
}

Atlas content() {
    Atlas atlas;
    auto def = [](const char* name, BlockId id) {
        return BlockDef{{"vellmora", name}, {}, id, true, false, true, false};
    };
    atlas.block_defs = {def("air", AIR), def("barrier", BARRIER), def("stone", 2), def("dirt", 3)};
    return atlas;
}

// One value of any SQLite type, biased towards the edges of what the columns mean.
void bind_value(FuzzedDataProvider& in, sqlite3_stmt* stmt, int index) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0:
            sqlite3_bind_int64(stmt, index, in.ConsumeIntegralInRange<int64_t>(-2, 40));
            break;
        case 1:
            sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<int64_t>());
            break;
        case 2:
            sqlite3_bind_double(stmt, index, in.ConsumeFloatingPoint<double>());
            break;
        case 3:
            sqlite3_bind_double(stmt, index, in.ConsumeFloatingPointInRange<double>(-200.0, 200.0));
            break;
        case 4: {
            const std::string text = in.ConsumeRandomLengthString(24);
            sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        case 5: {
            const std::string blob = in.ConsumeRandomLengthString(24);
            sqlite3_bind_blob(stmt, index, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_bind_null(stmt, index);
    }
}

constexpr const char* INSERTS[] = {
    "INSERT OR REPLACE INTO world VALUES (?1, ?2, ?3, ?4, ?5)",
    "INSERT OR REPLACE INTO block_types VALUES (?1, ?2, ?3)",
    "INSERT OR REPLACE INTO cells VALUES (?1, ?2, ?3, ?4)",
    "INSERT OR REPLACE INTO player VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
    "INSERT OR REPLACE INTO players VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
    "INSERT OR REPLACE INTO clock VALUES (?1, ?2)",
    "INSERT OR REPLACE INTO actors VALUES (?1, ?2)",
    "INSERT OR REPLACE INTO journal VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
    "INSERT OR REPLACE INTO activity VALUES (?1, ?2, ?3)",
};
constexpr int TABLES = std::size(INSERTS);
constexpr int COLUMNS[TABLES] = {5, 3, 4, 10, 10, 2, 2, 9, 3};

// Changes beyond rows, each now and then.
constexpr const char* OTHER_CHANGES[] = {
    "PRAGMA user_version = 3",
    "PRAGMA user_version = 2",
    "PRAGMA user_version = 1",
    "PRAGMA user_version = 0",
    "PRAGMA application_id = 1",
    "CREATE INDEX by_block ON cells (block)",
    "CREATE VIEW everything AS SELECT * FROM cells",
    "CREATE TRIGGER again AFTER INSERT ON cells BEGIN SELECT 1; END",
    "DROP TABLE player",
    "DROP TABLE journal",
    "CREATE INDEX by_tick ON journal (tick)",
    "DELETE FROM world",
    "PRAGMA journal_mode = DELETE",
};

void fill(FuzzedDataProvider& in, sqlite3* db) {
    // Rows that break the tables' own checks too, as a file's bytes can.
    // No syncs: the file only has to reach the reader.
    sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA ignore_check_constraints = ON; BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* inserts[TABLES] = {};
    for (int t = 0; t < TABLES; ++t) sqlite3_prepare_v2(db, INSERTS[t], -1, &inserts[t], nullptr);
    for (int rows = 0; rows < 256 && in.remaining_bytes() > 0; ++rows) {
        const int choice = in.ConsumeIntegralInRange(0, TABLES * 8);
        if (choice == TABLES * 8) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, in.PickValueInArray(OTHER_CHANGES), nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            continue;
        }
        sqlite3_stmt* stmt = inserts[choice % TABLES];
        if (stmt == nullptr) continue;  // its table is gone
        for (int column = 1; column <= COLUMNS[choice % TABLES]; ++column) bind_value(in, stmt, column);
        sqlite3_step(stmt);  // a row SQLite refuses (NOT NULL, UNIQUE) is simply not there
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    for (sqlite3_stmt* stmt : inserts) sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// What the reader promises of a world it accepts.
void check(const store::StoredWorld& world) {
    if (world.size != SIZE) std::abort();
    std::unordered_set<int64_t> types;
    for (const store::StoredType& type : world.types) types.insert(type.id);
    for (const store::StoredCell& cell : world.cells) {
        if (cell.x < 0 || cell.y < 0 || cell.z < 0 || cell.x >= SIZE.width * CHUNK_SIZE ||
            cell.y >= SIZE.height * CHUNK_SIZE || cell.z >= SIZE.depth * CHUNK_SIZE ||
            !types.contains(cell.type))
            std::abort();
    }
    if (world.player) {
        const store::StoredPlayer& p = *world.player;
        for (float v : {p.x, p.y, p.z, p.yaw, p.pitch})
            if (!std::isfinite(v)) std::abort();
        if (std::abs(p.pitch) > 1.5708f || !world.player_problem.empty()) std::abort();
    }
    for (const store::StoredActor& actor : world.actors)
        if (actor.id < FIRST_PLAYER_ACTOR || actor.id > store::MAX_ACTOR) std::abort();
}

bool inside(const BlockPos& p) {
    return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < SIZE.width * CHUNK_SIZE &&
           p.y < SIZE.height * CHUNK_SIZE && p.z < SIZE.depth * CHUNK_SIZE;
}

// What the journal's reader promises: at most as many changes as the world keeps,
// each inside it, by a cause there is, in blocks of the content.
void check(const JournalRead& journal, const Atlas& atlas) {
    if (journal.changes.size() > store::max_journal_changes(SIZE)) std::abort();
    for (const CellChange& change : journal.changes) {
        if (!inside(change.cell) || change.before >= atlas.block_count() ||
            change.after >= atlas.block_count() ||
            static_cast<uint8_t>(change.cause) > static_cast<uint8_t>(Cause::Player))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& s = scratch();
    s.reset();
    FuzzedDataProvider in(data, size);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(s.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    fill(in, db);
    sqlite3_close(db);

    const Atlas atlas = content();
    // The journal is read apart from the world, by tools; the opening never reads it.
    if (Result<JournalRead> journal = read_journal(s.path, SIZE, atlas)) check(*journal, atlas);

    Result<store::StoredWorld> read = store::read_world_file(s.path, SIZE);
    if (!read) return 0;
    check(*read);

    std::ostringstream messages;
    Result<WorldStore> opened = WorldStore::open(s.path, SIZE, std::nullopt, messages);
    if (!opened) return 0;
    VoxelWorld world(SIZE.width, SIZE.height, SIZE.depth);
    (void)opened->restore(world, atlas);
    (void)opened->stored_player(atlas);
    return 0;
}
