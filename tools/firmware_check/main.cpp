// firmware_check IMAGE: whether the updater can send a firmware image whole, decided by the
// updater's own FirmwareImage. The file is served to FirmwareImage::Load as data resource 129, the
// way the executable serves the image it carries, and read as an update reads it.
//
// Prints one line: the version, message count and size of a good image (exit 0), or the first
// message that breaks a rule, with its byte offset and the rule (exit 1). Exit 2 when the file
// cannot be read.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "res/resource.h"
#include "update/firmware_image.h"

namespace {

// The one resource of this program: the image file's bytes.
std::vector<std::uint8_t> imageBytes;

bool IsImageResource(LPCSTR name, LPCSTR type) {
    return type == RT_RCDATA && name == MAKEINTRESOURCEA(IDR_FIRMWARE);
}

std::string Hex(std::uint8_t byte) {
    std::array<char, 3> text{};
    std::snprintf(text.data(), text.size(), "%02X", static_cast<unsigned>(byte));
    return text.data();
}

std::string IdentifierText() {
    std::string text;
    for (const std::uint8_t byte : FirmwareImage::kIdentifier) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Hex(byte);
    }
    return text;
}

// "byte N is 0xXX", N counted from the message's 0xF0, which the flaw places within the image.
std::string ByteInMessage(const FirmwareImage::Flaw& flaw) {
    return "byte " + std::to_string(flaw.detail) + " is 0x" + Hex(imageBytes.at(flaw.offset + flaw.detail));
}

std::string Describe(const FirmwareImage::Flaw& flaw, const std::array<std::uint8_t, 6>& version) {
    using Rule = FirmwareImage::Rule;
    switch (flaw.rule) {
        case Rule::Empty:
            return "the image is empty";
        case Rule::HeaderNotFirst:
            return "the image does not start with the header (0xF0, type 0x71 at byte 5)";
        case Rule::HeaderTooLong:
            return "the header is " + std::to_string(flaw.detail) + " bytes long, more than 16";
        case Rule::HeaderTooShort:
            return "the header ends before its six version digits (bytes 8 to 13)";
        case Rule::VersionDigit:
            return "version digit " + std::to_string(flaw.detail + 1) + " (byte " +
                   std::to_string(8 + flaw.detail) + ") is " + std::to_string(version.at(flaw.detail)) +
                   ", more than 15";
        case Rule::HeaderIdentifier:
            return ByteInMessage(flaw) + ": bytes 1 to 4 of the header must be the Quadrilux Pro's " +
                   IdentifierText();
        case Rule::StatusByte:
            return ByteInMessage(flaw) + ": every byte between 0xF0 and 0xF7 must be below 0x80";
        case Rule::Identifier:
            return ByteInMessage(flaw) + ": bytes 1 to 4 must be " + IdentifierText() + ", as in the header";
        case Rule::MessageTooLong:
            return std::to_string(flaw.detail) + " bytes long, more than 44";
        case Rule::NoEnd:
            return "does not end with 0xF7";
        case Rule::BetweenMessages:
            return "bytes between messages: a message must start with 0xF0";
        case Rule::AfterMessages:
            return "bytes after the last message";
    }
    return "unknown rule";
}

}  // namespace

HRSRC WINAPI FindResourceA(HMODULE /*module*/, LPCSTR name, LPCSTR type) {
    return IsImageResource(name, type) ? reinterpret_cast<HRSRC>(&imageBytes) : nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE /*module*/, HRSRC resource) { return resource; }

DWORD WINAPI SizeofResource(HMODULE /*module*/, HRSRC resource) {
    return resource == nullptr ? 0 : static_cast<DWORD>(imageBytes.size());
}

LPVOID WINAPI LockResource(HGLOBAL data) { return data == nullptr ? nullptr : imageBytes.data(); }

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <image.syx>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("%s: cannot be read\n", path);
        return 2;
    }
    imageBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (imageBytes.size() > 0xFFFF'FFFFu) {
        std::printf("%s: %zu bytes, too large for an image\n", path, imageBytes.size());
        return 1;
    }

    FirmwareImage image;
    image.Load();  // fails only on an empty file, which FindFlaw names
    const std::optional<FirmwareImage::Flaw> flaw = image.FindFlaw();
    std::array<std::uint8_t, 6> version{};
    image.ReadVersion(version);
    if (flaw) {
        std::printf("%s: message %u at byte %u: %s\n", path, static_cast<unsigned>(flaw->message),
                    static_cast<unsigned>(flaw->offset), Describe(*flaw, version).c_str());
        return 1;
    }
    std::string shown;
    FirmwareImage::FormatVersion(version, shown);
    std::array<std::uint8_t, FirmwareImage::kMessageBufferSize> buffer{};
    unsigned messages = image.ReadHeader(buffer) ? 1 : 0;
    while (image.ReadNextMessage(buffer)) {
        ++messages;
    }
    std::printf("%s: version %s, %u messages, %u bytes\n", path, shown.c_str(), messages,
                static_cast<unsigned>(image.Size()));
    return 0;
}
