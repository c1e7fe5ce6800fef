/*
 * Builds an image byte by byte: the header template with the requested digits written over bytes 8
 * to 13, then every block and the final message, their payloads drawn from a splitmix64 stream
 * seeded by SeedOf. A CRC-32 is carried across the block payloads and encoded into the final
 * message's last five bytes.
 */
#include <algorithm>

#include "tools/firmware_format.h"

namespace firmware {
namespace {

// splitmix64: small, well mixed and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Only the low seven bits are kept, so no payload byte can be 0x80 or more.
    std::uint8_t Next7() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<std::uint8_t>(z & 0x7F);
    }

private:
    std::uint64_t state_;
};

// The shipped seed for the shipped version, another well-mixed one for every other version.
std::uint64_t SeedOf(const std::array<std::uint8_t, 6>& version) {
    std::uint64_t value = 0;
    std::uint64_t shipped = 0;
    for (std::size_t i = 0; i < version.size(); ++i) {
        // Each digit keeps its low four bits, six of them packing into 24 bits: the shipped
        // {0,0,0,1,8,2} gives 0x000182, equal to shipped, so the product below is 0 and the seed
        // is exactly kSeed.
        value = (value << 4) | (version[i] & 0xFu);
        shipped = (shipped << 4) | kVersion[i];
    }
    return kSeed ^ ((value ^ shipped) * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

std::vector<std::uint8_t> Generate(const std::array<std::uint8_t, 6>& version) {
    std::vector<std::uint8_t> image(kHeader.begin(), kHeader.end());
    std::copy(version.begin(), version.end(), image.begin() + 8);
    image.reserve(kImageSize);
    Random random(SeedOf(version));
    std::uint32_t crc = 0;
    for (std::size_t block = 0; block < kBlocks; ++block) {
        image.insert(image.end(), kPrefix.begin(), kPrefix.end());
        image.push_back(block + 1 == kBlocks ? kTypeLastBlock : kTypeBlock);
        std::size_t payloadStart = image.size();
        for (std::size_t i = 0; i < kBlockPayload; ++i) {
            image.push_back(random.Next7());
        }
        // The running crc is passed back in, so the final value covers the block payloads back to
        // back, without prefixes, types, 0xF7s or the final message.
        crc = Crc32(std::span(image).subspan(payloadStart, kBlockPayload), crc);
        image.push_back(0xF7);
    }
    image.insert(image.end(), kPrefix.begin(), kPrefix.end());
    image.push_back(kTypeFinal);
    for (std::size_t i = 0; i < kFinalPayload - kCrcBytes; ++i) {
        image.push_back(random.Next7());
    }
    auto encoded = EncodeCrc(crc);
    image.insert(image.end(), encoded.begin(), encoded.end());
    image.push_back(0xF7);
    return image;
}

}  // namespace firmware
