// The firmware image carried as data resource 129: loaded once, read one SysEx message at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class FirmwareImage {
public:
    // Room every caller gives ReadHeader and ReadNextMessage: the longest message an image may hold.
    static constexpr std::size_t kMessageBufferSize = 44;
    // Bytes 1 to 4 of every message of an image for the Quadrilux Pro: the maker's identifier and
    // 0x00. The build-time check holds an image to it; the readers do not look.
    static constexpr std::array<std::uint8_t, 4> kIdentifier = {0x00, 0x20, 0x29, 0x00};

    // What makes an image unfit to send: a message the readers refuse, or one they would take
    // although it is not whole.
    enum class Rule {
        Empty,             // no bytes at all
        HeaderNotFirst,    // the first message is not a header (0xF0, type 0x71 at byte 5)
        HeaderTooLong,     // the header is longer than 16 bytes
        HeaderTooShort,    // the header ends before its six version digits
        VersionDigit,      // a version digit is above 15
        HeaderIdentifier,  // header bytes 1 to 4 are not the product's identifier
        MessageTooLong,    // a message is longer than 44 bytes
        NoEnd,             // a message has no 0xF7 before the image ends or the next 0xF0
        StatusByte,        // a byte of 0x80 or more between a message's 0xF0 and its 0xF7
        Identifier,        // bytes 1 to 4 of a message are not those of the header
        BetweenMessages,   // bytes that are not 0xF0 where a message should start
        AfterMessages,     // bytes after the last message
    };
    struct Flaw {
        Rule rule;
        std::uint32_t message;  // its place in the image, the header being 0
        std::uint32_t offset;   // of its first byte
        // The length of a message too long (with its 0xF7); the place of a version digit above 15
        // (0 = the most significant); for a status byte or a wrong identifier, the place in the
        // message of the first byte that breaks the rule (0xF0 being byte 0); 0 otherwise.
        std::uint32_t detail;
    };

    FirmwareImage();

    // Copies resource 129 (RT_RCDATA) into the image's own memory. False when the resource is
    // missing, empty or cannot be loaded; the image then stays empty and not loaded.
    bool Load();

    // Copies the header message (type 0x71) at the reading position into buffer and moves past it.
    // False, with nothing copied and the position unchanged, at the end of the image, at a message
    // of another type, or when the message breaks the framing (see ReadNextMessage).
    bool ReadHeader(std::span<std::uint8_t> buffer);

    // Copies the message at the reading position, whatever its type, into buffer and moves past it.
    // False, with nothing copied and the position unchanged, at the end of the image or when the
    // message there has no 0xF7 within the image, within the longest message allowed or within
    // buffer: such an image is damaged and is refused rather than read.
    bool ReadNextMessage(std::span<std::uint8_t> buffer);

    // The six version digits of the header, without moving the reading position.
    bool ReadVersion(std::array<std::uint8_t, 6>& version);

    // The first flaw of the image, or none when the header and every message after it read whole
    // from the first byte to the last, exactly as an update reads them, and each would reach the
    // controller as one whole message of this product: every byte between its 0xF0 and its 0xF7
    // below 0x80, its bytes 1 to 4 the product's identifier. Walks the image with ReadHeader and
    // ReadNextMessage and leaves the reading position where it was.
    std::optional<Flaw> FindFlaw();

    std::uint32_t BlockCount() const { return blockCount; }
    std::uint32_t Size() const { return size; }
    bool IsLoaded() const { return loaded; }

    // Appends the display form of the version to text: leading zeros dropped, one upper-case
    // hexadecimal character per digit, at least one character. False, with text untouched, when a
    // digit is above 15.
    static bool FormatVersion(const std::array<std::uint8_t, 6>& version, std::string& text);

private:
    // Length of the message at position when it ends with 0xF7 within the image and within limit
    // bytes; 0 otherwise.
    std::size_t MessageLengthAt(std::size_t limit) const;
    bool CopyMessage(std::span<std::uint8_t> buffer, std::size_t limit);
    std::optional<Flaw> WalkFromStart();
    // Why the message starting at offset cannot be read whole within longest bytes, or would not
    // reach the controller whole, if so.
    std::optional<Flaw> MessageFlaw(std::uint32_t message, std::uint32_t offset, std::size_t longest) const;
    // The first of bytes 1 to 4 of the message at offset that differs from the product's
    // identifier (its 0xF7 differs from any), if one does.
    std::optional<std::uint32_t> IdentifierMismatch(std::uint32_t offset) const;

    std::uint32_t size;
    std::vector<std::uint8_t> data;
    std::uint32_t position;
    std::uint32_t blockCount;
    bool loaded;
};
