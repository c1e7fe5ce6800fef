// Writes a firmware image: make_firmware [--version=DIGITS] <output.syx>
// Without --version it writes the shipped image (res/firmware.syx). DIGITS is the version as the
// consent question shows it, one to six hexadecimal digits (183, A1): an image of the same shape
// with that version in its header and block payloads of its own.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/firmware_format.h"

namespace {

bool ParseVersion(const std::string& text, std::array<std::uint8_t, 6>& version) {
    if (text.empty() || text.size() > version.size()) {
        return false;
    }
    version.fill(0);
    std::size_t place = version.size() - text.size();
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        if (digit < 0) {
            return false;
        }
        version[place++] = static_cast<std::uint8_t>(digit);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::array<std::uint8_t, 6> version = firmware::kVersion;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--version=", 0) == 0) {
            if (!ParseVersion(arg.substr(std::strlen("--version=")), version)) {
                std::fprintf(stderr, "%s: the version is one to six hexadecimal digits: %s\n", argv[0],
                             argv[i]);
                return 2;
            }
        } else if (output == nullptr && arg.rfind("--", 0) != 0) {
            output = argv[i];
        } else {
            output = nullptr;
            break;
        }
    }
    if (output == nullptr) {
        std::fprintf(stderr, "usage: %s [--version=DIGITS] <output.syx>\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> image = firmware::Generate(version);
    std::FILE* out = std::fopen(output, "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size()) {
        std::perror(output);
        if (out != nullptr) {
            std::fclose(out);
        }
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
