// Arbitrary resource bytes through every reader of FirmwareImage, and the build-time check held
// to what the readers then do.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "platform/win32.h"
#include "res/resource.h"
#include "update/firmware_image.h"

namespace {

void ReadAll(FirmwareImage& image) {
    std::array<std::uint8_t, 6> version{};
    if (image.ReadVersion(version)) {
        std::string text;
        FirmwareImage::FormatVersion(version, text);
    }
    std::array<std::uint8_t, FirmwareImage::kMessageBufferSize> buffer{};
    image.ReadHeader(buffer);
    // ReadNextMessage moves forward on every success, so this ends.
    while (image.ReadNextMessage(buffer)) {
        image.ReadVersion(version);
    }
    image.ReadHeader(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Reset();
    sim::SetResource(RT_RCDATA, IDR_FIRMWARE, std::vector<std::uint8_t>(data, data + size));
    FirmwareImage image;
    if (image.Load()) {
        // What the build-time check passes, an update reads whole: the header, then every
        // message, up to the last byte; and each message reaches the controller whole, as one of
        // this product: nothing of 0x80 or more before its 0xF7, bytes 1 to 4 the identifier.
        FirmwareImage walker;
        walker.Load();
        if (!image.FindFlaw()) {
            std::array<std::uint8_t, FirmwareImage::kMessageBufferSize> buffer{};
            std::size_t read = 0;
            const auto isStatus = [](std::uint8_t b) { return b >= 0x80; };
            for (bool ok = walker.ReadHeader(buffer); ok; ok = walker.ReadNextMessage(buffer)) {
                const auto end = std::find(buffer.begin(), buffer.end(), 0xF7);
                const auto length = static_cast<std::size_t>(end - buffer.begin()) + 1;
                if (length < 6 || buffer[0] != 0xF0 || std::any_of(buffer.begin() + 1, end, isStatus) ||
                    !std::equal(FirmwareImage::kIdentifier.begin(), FirmwareImage::kIdentifier.end(),
                                buffer.begin() + 1)) {
                    __builtin_trap();
                }
                read += length;
            }
            if (read != size) {
                __builtin_trap();
            }
        }
        ReadAll(image);
    }
    // The version digits themselves come from the image: any six bytes.
    if (size >= 6) {
        std::array<std::uint8_t, 6> digits{};
        std::copy_n(data, digits.size(), digits.begin());
        std::string text;
        FirmwareImage::FormatVersion(digits, text);
    }
    return 0;
}
