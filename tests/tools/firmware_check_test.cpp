// The firmware image check as the build runs it: tools/firmware_check on image files, and a
// configuration of the project with a damaged image, which must stop before anything is generated.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/firmware_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int exitCode = -1;
    std::string out;
};

class FirmwareCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qlx-firmware-check-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Write(const std::string& name, const Bytes& bytes) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    Outcome Run(const std::string& command) const {
        const fs::path out = dir / "out";
        const int status = std::system((command + " >" + out.string() + " 2>&1").c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    fs::path dir;
};

// One row per rule of the check, each with the line the maker sees. The shipped image's messages
// start at byte 15 + 44 * (k - 1) for message k up to 2756; the last one (2757) at byte 121279.
TEST_F(FirmwareCheckTest, NamesTheMessageItsOffsetAndTheRule) {
    const Bytes shipped = firmware::Generate();
    const auto changed = [&shipped](std::size_t at, std::uint8_t value) {
        Bytes image = shipped;
        image.at(at) = value;
        return image;
    };
    const auto inserted = [&shipped](std::size_t at, const Bytes& bytes) {
        Bytes image = shipped;
        image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        return image;
    };
    Bytes noEnd = shipped;
    noEnd.pop_back();
    Bytes headerSecond(shipped.begin() + 15, shipped.begin() + 59);  // the first block, then the header
    headerSecond.insert(headerSecond.end(), shipped.begin(), shipped.begin() + 15);
    headerSecond.insert(headerSecond.end(), shipped.begin() + 59, shipped.end());
    Bytes shortHeader(shipped.begin(), shipped.begin() + 10);  // four of the six digits taken out
    shortHeader.insert(shortHeader.end(), shipped.begin() + 14, shipped.end());
    Bytes trailing = shipped;
    trailing.push_back(0x00);

    const struct {
        const char* file;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"empty.syx", Bytes{}, "message 0 at byte 0: the image is empty"},
        {"header.syx", headerSecond,
         "message 0 at byte 0: the image does not start with the header (0xF0, type 0x71 at byte 5)"},
        {"header17.syx", inserted(13, {0x00, 0x00}),
         "message 0 at byte 0: the header is 17 bytes long, more than 16"},
        {"header-short.syx", shortHeader,
         "message 0 at byte 0: the header ends before its six version digits (bytes 8 to 13)"},
        {"digit16.syx", changed(10, 16),
         "message 0 at byte 0: version digit 3 (byte 10) is 16, more than 15"},
        {"other-maker.syx", changed(3, 0x2A),
         "message 0 at byte 0: byte 3 is 0x2A: bytes 1 to 4 of the header must be the Quadrilux Pro's 00 20 "
         "29 00"},
        {"long.syx", inserted(103 + 6, {0x11}), "message 3 at byte 103: 45 bytes long, more than 44"},
        {"cut.syx", noEnd, "message 2757 at byte 121279: does not end with 0xF7"},
        {"status.syx", changed(191 + 20, 0x90),
         "message 5 at byte 191: byte 20 is 0x90: every byte between 0xF0 and 0xF7 must be below 0x80"},
        {"identifier.syx", changed(279 + 4, 0x01),
         "message 7 at byte 279: byte 4 is 0x01: bytes 1 to 4 must be 00 20 29 00, as in the header"},
        {"between.syx", inserted(59, {0x00}),
         "message 2 at byte 59: bytes between messages: a message must start with 0xF0"},
        {"trailing.syx", trailing, "message 2758 at byte 121303: bytes after the last message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path image = Write(c.file, c.bytes);
        const Outcome outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + image.string());
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, image.string() + ": " + c.line + "\n");
    }
}

TEST_F(FirmwareCheckTest, TellsTheVersionOfAGoodImage) {
    const fs::path shipped = Write("shipped.syx", firmware::Generate());
    Outcome outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + shipped.string());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, shipped.string() + ": version 182, 2758 messages, 121303 bytes\n");

    const fs::path other = Write("a1.syx", firmware::Generate({0, 0, 0, 0, 10, 1}));
    outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + other.string());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, other.string() + ": version A1, 2758 messages, 121303 bytes\n");

    outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + (dir / "missing.syx").string());
    EXPECT_EQ(outcome.exitCode, 2);
}

// The whole project configured with a damaged image: the check's line, a failed configuration and
// no build files, so nothing can be built from it.
TEST_F(FirmwareCheckTest, ConfigurationStopsAtADamagedImage) {
    Bytes image = firmware::Generate();
    image.push_back(0x00);
    const fs::path bad = Write("trailing.syx", image);
    const fs::path build = dir / "build";
    const Outcome outcome =
        Run("cmake -S " + std::string(QLX_SOURCE_DIR) + " -B " + build.string() +
            " -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DQLX_FIRMWARE=" + bad.string());
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(
        outcome.out.find(bad.string() + ": message 2758 at byte 121303: bytes after the last message\n"),
        std::string::npos)
        << outcome.out;
    EXPECT_FALSE(fs::exists(build / "build.ninja"));
}

}  // namespace
