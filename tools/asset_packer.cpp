// zelvio_asset_packer <web output folder> <generated .cpp>
// Writes the output only when it changed, so an unchanged web build compiles nothing again.

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "asset_pack.h"

int main(int argc, char** argv) {
    // Wrong usage exits with 2, while failures while packing or writing exit with 1, so a build
    // step can tell them apart.
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelvio_asset_packer <web output folder> <output .cpp>\n");
        return 2;
    }
    try {
        const auto set = zelvio::assets::pack_folder(argv[1]);
        // An existing but empty folder does not make pack_folder throw, so it is turned into an
        // error here.
        if (set.files.empty()) {
            std::fprintf(stderr, "zelvio_asset_packer: %s holds no files\n", argv[1]);
            return 1;
        }
        const std::string source = zelvio::assets::generated_source(set);
        std::ifstream old(argv[2], std::ios::binary);
        // On a first build there is no old file, the stream fails to open and the comparison is
        // skipped.
        if (old) {
            std::ostringstream current;
            current << old.rdbuf();
            if (current.str() == source) return 0;
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << source;
        if (!out) {
            std::fprintf(stderr, "zelvio_asset_packer: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvio_asset_packer: %s\n", e.what());
        return 1;
    }
    return 0;
}
