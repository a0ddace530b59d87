// Vellmora: a first-person voxel sandbox. Start from the folder holding "resources".
#include <chrono>

#include "app.h"

int main() {
    const auto process_start = std::chrono::steady_clock::now();
    vellmora::install_logger();
    return vellmora::run(process_start);
}
