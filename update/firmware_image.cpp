/*
 * Keeps its own copy of the data resource and reads it one message at a time from a shared reading
 * position. Each read takes the bytes up to the first 0xF7 within a length limit and moves the
 * position only when it succeeds. Load must run first; until then every reader returns false.
 * FindFlaw rewinds and walks the image with those same readers plus stricter checks, then restores
 * the position, as ReadVersion also does, so both can be called between reads.
 */
#include "update/firmware_image.h"

#include <algorithm>
#include <cstring>

#include "platform/win32.h"
#include "res/resource.h"

namespace {
// With its 0xF7 at byte 14 the shipped header is 15 bytes and passes; a 17-byte header has no 0xF7
// in its first 16 bytes and is refused.
constexpr std::size_t kHeaderBufferSize = 16;  // the longest header an image may hold
constexpr std::size_t kHeaderLength = 15;      // framing, two opaque bytes and the six digits
constexpr std::size_t kTypeOffset = 5;
constexpr std::size_t kVersionOffset = 8;
constexpr std::uint8_t kTypeHeader = 0x71;
constexpr std::uint8_t kStartOfSysEx = 0xF0;
constexpr std::uint8_t kEndOfSysEx = 0xF7;
constexpr std::uint32_t kBlockLength = 44;
}  // namespace

// A size of 0 makes the readers return false until Load succeeds.
FirmwareImage::FirmwareImage() : size(0), position(0), blockCount(0), loaded(false) {}

bool FirmwareImage::Load() {
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_FIRMWARE), RT_RCDATA);
    if (resource == nullptr) {
        return false;
    }
    HGLOBAL handle = LoadResource(nullptr, resource);
    if (handle == nullptr) {
        return false;
    }
    const DWORD resourceSize = SizeofResource(nullptr, resource);
    if (resourceSize == 0) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(handle));
    if (bytes == nullptr) {
        return false;
    }
    data.assign(bytes, bytes + resourceSize);
    // For a 121303-byte image blockCount is (121303 - 15) / 44 = 2756; the trailing 24-byte
    // message adds no whole block.
    size = static_cast<std::uint32_t>(resourceSize);
    // An image shorter than a header holds no blocks; the subtraction must not wrap.
    blockCount =
        size >= kHeaderLength ? (size - static_cast<std::uint32_t>(kHeaderLength)) / kBlockLength : 0;
    loaded = true;
    return true;
}

// memchr looks only for the first 0xF7 within min(limit, bytes left), checking no other byte: with
// limit 16, an 0xF7 at index 14 gives 15, one first at index 16 gives 0.
std::size_t FirmwareImage::MessageLengthAt(std::size_t limit) const {
    if (position >= size) {
        return 0;
    }
    const std::size_t room = std::min<std::size_t>(limit, size - position);
    const std::uint8_t* first = data.data() + position;
    const auto* found = static_cast<const std::uint8_t*>(std::memchr(first, kEndOfSysEx, room));
    if (found == nullptr) {
        return 0;
    }
    return static_cast<std::size_t>(found - first) + 1;
}

bool FirmwareImage::CopyMessage(std::span<std::uint8_t> buffer, std::size_t limit) {
    // Capping the limit by the buffer's size keeps the memcpy inside buffer; a failed lookup
    // copies nothing and leaves position as it was.
    const std::size_t length = MessageLengthAt(std::min(limit, buffer.size()));
    if (length == 0) {
        return false;
    }
    std::memcpy(buffer.data(), data.data() + position, length);
    position += static_cast<std::uint32_t>(length);
    return true;
}

bool FirmwareImage::ReadHeader(std::span<std::uint8_t> buffer) {
    // At least six bytes must remain so that byte 5, the type, can be read.
    if (position >= size || size - position <= kTypeOffset) {
        return false;
    }
    if (data[position + kTypeOffset] != kTypeHeader) {
        return false;
    }
    return CopyMessage(buffer, kHeaderBufferSize);
}

bool FirmwareImage::ReadNextMessage(std::span<std::uint8_t> buffer) {
    return CopyMessage(buffer, kMessageBufferSize);
}

bool FirmwareImage::ReadVersion(std::array<std::uint8_t, 6>& version) {
    if (!loaded) {
        return false;
    }
    // ReadHeader reads at position, so the header is read from 0 and position put back after; on
    // success position then equals the header's length.
    const std::uint32_t saved = position;
    position = 0;
    std::array<std::uint8_t, kHeaderBufferSize> header{};
    const bool read = ReadHeader(header);
    const std::uint32_t headerLength = position;
    position = saved;
    // A header too short to hold all six digits before its 0xF7 has no version.
    if (!read || headerLength < kHeaderLength) {
        return false;
    }
    std::copy_n(header.begin() + kVersionOffset, version.size(), version.begin());
    return true;
}

std::optional<FirmwareImage::Flaw> FirmwareImage::FindFlaw() {
    if (size == 0) {
        return Flaw{Rule::Empty, 0, 0, 0};
    }
    const std::uint32_t saved = position;
    position = 0;
    std::optional<Flaw> flaw = WalkFromStart();
    position = saved;
    return flaw;
}

std::optional<FirmwareImage::Flaw> FirmwareImage::WalkFromStart() {
    std::array<std::uint8_t, kMessageBufferSize> buffer{};
    // A size above 5 makes data[0] and data[5] readable.
    if (size <= kTypeOffset || data[0] != kStartOfSysEx || data[kTypeOffset] != kTypeHeader) {
        return Flaw{Rule::HeaderNotFirst, 0, 0, 0};
    }
    if (std::optional<Flaw> flaw = MessageFlaw(0, 0, kHeaderBufferSize)) {
        return flaw;
    }
    // The readers are the judges: whatever they refuse is a flaw, whatever the scan above found.
    if (!ReadHeader(buffer)) {
        return Flaw{Rule::NoEnd, 0, 0, 0};
    }
    // The walk began at 0, so position is now the header's length.
    if (position < kHeaderLength) {
        return Flaw{Rule::HeaderTooShort, 0, 0, 0};
    }
    std::array<std::uint8_t, 6> version{};
    if (!ReadVersion(version)) {
        return Flaw{Rule::HeaderTooShort, 0, 0, 0};
    }
    // MessageFlaw held these bytes below 0x80, but values 16 to 127 still pass it.
    for (std::uint32_t place = 0; place < version.size(); ++place) {
        if (version[place] > 15) {
            return Flaw{Rule::VersionDigit, 0, 0, place};
        }
    }
    if (const std::optional<std::uint32_t> place = IdentifierMismatch(0)) {
        return Flaw{Rule::HeaderIdentifier, 0, 0, *place};
    }
    // Each pass starts where ReadNextMessage left position; the walk succeeds only when position
    // lands exactly on size.
    for (std::uint32_t message = 1; position < size; ++message) {
        const std::uint32_t offset = position;
        if (data[offset] != kStartOfSysEx) {
            const auto rest = data.begin() + static_cast<std::ptrdiff_t>(offset);
            // A later 0xF0 means stray bytes before another message; with none, such as trailing
            // zeros, the rest lies after the last message.
            const bool more = std::find(rest, data.end(), kStartOfSysEx) != data.end();
            return Flaw{more ? Rule::BetweenMessages : Rule::AfterMessages, message, offset, 0};
        }
        if (std::optional<Flaw> flaw = MessageFlaw(message, offset, kMessageBufferSize)) {
            return flaw;
        }
        // The header already carries the product's identifier: every message carries the same.
        if (const std::optional<std::uint32_t> place = IdentifierMismatch(offset)) {
            return Flaw{Rule::Identifier, message, offset, *place};
        }
        if (!ReadNextMessage(buffer)) {
            return Flaw{Rule::NoEnd, message, offset, 0};
        }
    }
    return std::nullopt;
}

// The scan starts after the 0xF0 at offset and stops at the first byte of 0x80 or more. For a
// 44-byte block with its 0xF7 at byte 43, end - first is 42 and length 44; a stray 0x90 at byte 7
// gives detail 6 + 1 = 7.
std::optional<FirmwareImage::Flaw> FirmwareImage::MessageFlaw(std::uint32_t message, std::uint32_t offset,
                                                              std::size_t longest) const {
    // On the wire any byte of 0x80 or more is a status byte: 0xF7 ends the message, 0xF0 starts
    // another (this one never ended), and any other one ends it or cuts into it.
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset) + 1;
    const auto end = std::find_if(first, data.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (end == data.end() || *end == kStartOfSysEx) {
        return Flaw{Rule::NoEnd, message, offset, 0};
    }
    if (*end != kEndOfSysEx) {
        return Flaw{Rule::StatusByte, message, offset, static_cast<std::uint32_t>(end - first + 1)};
    }
    const auto length = static_cast<std::uint32_t>(end - first + 2);
    if (length > longest) {
        // Only the header check passes kHeaderBufferSize, so the limit tells which rule applies.
        return Flaw{longest == kHeaderBufferSize ? Rule::HeaderTooLong : Rule::MessageTooLong, message,
                    offset, length};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FirmwareImage::IdentifierMismatch(std::uint32_t offset) const {
    // The message's 0xF7 lies within the image (the framing was checked first), and it differs
    // from every identifier byte, so the comparison stops there at the latest.
    for (std::uint32_t place = 1; place <= kIdentifier.size(); ++place) {
        // place counts from the 0xF0 as byte 0, so it serves as Flaw::detail unchanged.
        if (data[offset + place] != kIdentifier[place - 1]) {
            return place;
        }
    }
    return std::nullopt;
}

bool FirmwareImage::FormatVersion(const std::array<std::uint8_t, 6>& version, std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Built apart from text, so a rejected digit leaves text untouched.
    std::string shown;
    for (std::size_t i = 0; i < version.size(); ++i) {
        const std::uint8_t digit = version[i];
        if (digit > 15) {
            return false;
        }
        // Leading zeros are skipped but the last digit is always kept: {0,0,0,1,8,2} shows as 182,
        // all zeros as 0.
        if (shown.empty() && digit == 0 && i + 1 < version.size()) {
            continue;
        }
        shown.push_back(kDigits[digit]);
    }
    text += shown;
    return true;
}
