// A content set with many block types for the benchmarks: a copy of the shipped
// resources plus generated block types, each with its own definition, model and
// texture, so the Atlas holds exactly the number of types asked for.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vellmora::bench {

class ContentSet {
public:
    // `types` counts air and barrier; it must be at least the shipped set's count.
    explicit ContentSet(size_t types) {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() /
                ("vellmora-bench-" + std::to_string(::getpid()) + "-" + std::to_string(types));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::copy(fs::path(VM_SOURCE_DIR) / "resources", root_ / "resources", fs::copy_options::recursive);
        const fs::path assets = root_ / "resources/assets/vellmora";
        const fs::path stone = assets / "textures/block/stone.png";
        size_t shipped = 2;  // air and barrier
        for (const auto& entry : fs::directory_iterator(root_ / "resources/data/vellmora/block")) {
            (void)entry;
            ++shipped;
        }
        for (size_t i = shipped; i < types; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "extra_%05zu", i);
            write(root_ / "resources/data/vellmora/block" / (std::string(name) + ".json"), "{}");
            write(assets / "models/block" / (std::string(name) + ".json"),
                  std::string(R"({"parent": "block/cube_all", "textures": {"all": "block/)") + name + "\"}}");
            fs::copy_file(stone, assets / "textures/block" / (std::string(name) + ".png"));
        }
    }
    ~ContentSet() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ContentSet(const ContentSet&) = delete;
    ContentSet& operator=(const ContentSet&) = delete;

    // The folder holding "resources", to hand to Atlas::load.
    const std::filesystem::path& root() const { return root_; }

private:
    static void write(const std::filesystem::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::filesystem::path root_;
};

}  // namespace vellmora::bench
